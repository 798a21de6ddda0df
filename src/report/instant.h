// True instants for the log's local times. The log writes the local time alone; a zone says
// which instants a local time may stand for, and a Clock picks one per line in log order, so
// that the hour an autumn change repeats does not run backwards.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "report/log_line.h"

namespace report {

// What a zone says about one local time (seconds as Seconds() counts them): the UTC offsets
// under which it names an instant, the earlier instant (the larger offset) first. None for a
// time the spring change skips; then offsets[0] is the offset before the change. The same
// answer holds for every local time in [from, to).
struct LocalTime {
  int count = 1;
  std::int64_t offsets[2] = {0, 0};
  std::int64_t from = INT64_MIN, to = INT64_MAX;
};

class Zone {
 public:
  virtual ~Zone() = default;
  virtual LocalTime Lookup(std::int64_t local) const = 0;
  // As the user named it; "local" for the reader's own zone.
  const std::string& Name() const { return name_; }

 protected:
  explicit Zone(std::string name) : name_(std::move(name)) {}

 private:
  std::string name_;
};

// "UTC", "Z" or an offset "+05:30", "-08", "+0530" (at most 14 hours); nothing otherwise.
std::optional<std::int64_t> ReadOffset(const std::string& text);
// "+05:30", "-08:00", "+00:00".
std::string FormatOffset(std::int64_t seconds);

// The zone of that name: a fixed offset as ReadOffset() reads it, an IANA name (where the
// system has a zone database), or "" for the reader's own local zone. Null, with the reason
// in `problem`, for a zone that is not known.
std::unique_ptr<Zone> FindZone(const std::string& name, std::string& problem);
// A fixed offset, named as given.
std::unique_ptr<Zone> FixedZone(std::string name, std::int64_t offset);

// Turns local times into instants (Unix seconds), one line after the other.
class Clock {
 public:
  explicit Clock(const Zone& zone) : zone_(zone) {}
  // A time the zone repeats is taken in its first pass, unless the line before lies half the
  // change or more after that: then in its second. A skipped time is read with the offset
  // before the change.
  std::int64_t Instant(const Stamp& stamp);

 private:
  const Zone& zone_;
  DaySeconds seconds_;
  std::optional<LocalTime> known_;
  std::optional<std::int64_t> last_;
};

// Where an answered line lies on a log's time axis: its instant in the UTC offset of the first
// line that has one (so the same as the log's own times until the offset changes), or its time
// as written where lines have no instants. The chart and the incidents place lines by it alone;
// several logs share one axis when each is given the offset the one before took.
class AxisClock {
 public:
  explicit AxisClock(std::optional<std::int64_t> offset = std::nullopt) : firstOffset_(offset) {}
  std::optional<std::int64_t> Offset() const { return firstOffset_; }
  std::int64_t At(const Request& request) {
    if (!request.instant) return Seconds(request.sent);
    if (!firstOffset_) firstOffset_ = Seconds(request.sent) - *request.instant;
    return *request.instant + *firstOffset_;
  }

 private:
  std::optional<std::int64_t> firstOffset_;
};

}  // namespace report
