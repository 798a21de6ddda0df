/*
 * Turns the log's local wall-clock times into Unix instants through a zone that tells, for a local
 * time, which offsets may apply and over what span of local seconds that answer holds. There are
 * three zone kinds: a fixed offset, a tz-database zone when built with one, and the C library's
 * local zone as the fallback. FindZone and Local choose among them. A Clock caches the last answer
 * and asks again only when a stamp leaves its span.
 */
#include "report/instant.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#if VAKTO_REPORT_TZDB
#include <date/tz.h>
#endif

namespace report {
namespace {

// Rounds toward negative infinity where / truncates: FloorDiv(-1, 60) is -1, not 0, so a second
// before the epoch falls in the minute starting at -60.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

class Fixed : public Zone {
 public:
  Fixed(std::string name, std::int64_t offset) : Zone(std::move(name)), offset_(offset) {}
  // The default [from, to) spans every value, so a Clock looks this zone up once.
  LocalTime Lookup(std::int64_t) const override {
    LocalTime time;
    time.offsets[0] = offset_;
    return time;
  }

 private:
  std::int64_t offset_;
};

// The zone the C library's localtime() uses: TZ as the C library reads it, or the system's.
// It gives offsets of instants alone, so a local time is tried under the offsets a day before
// and a day after it.
class CLibraryLocal : public Zone {
 public:
  CLibraryLocal() : Zone("local") {}
  LocalTime Lookup(std::int64_t local) const override {
    // The offsets a day either side stand for those before and after any change near local.
    const std::int64_t before = OffsetAt(local - 86400), after = OffsetAt(local + 86400);
    LocalTime time;
    time.count = 0;
    time.offsets[0] = before;
    // The larger offset goes first so the earlier instant leads, and one is kept only if its
    // instant really has it. With +7200 then +3600, a repeated 02:30 gives 00:30 UTC at +7200 and
    // 01:30 UTC at +3600: both hold, count 2. If neither holds, count stays 0 and offsets[0] keeps
    // before.
    for (std::int64_t offset : {std::max(before, after), std::min(before, after)}) {
      // With equal offsets the second try would only repeat the first.
      if (time.count == 1 && time.offsets[0] == offset) break;
      if (OffsetAt(local - offset) == offset) time.offsets[time.count++] = offset;
    }
    time.from = local;
    // One second alone, as this zone cannot say where its answer ends.
    time.to = local + 1;
    return time;
  }

 private:
  // Changes fall on whole minutes, so one look a minute does.
  std::int64_t OffsetAt(std::int64_t instant) const {
    const std::int64_t minute = FloorDiv(instant, 60);
    if (minute == minute_) return offset_;
    const std::time_t t = static_cast<std::time_t>(minute * 60);
    std::tm tm{};
#ifdef _WIN32
    const std::tm* got = std::localtime(&t);
    // A failed conversion gives 0 and is not cached.
    if (!got) return 0;
    tm = *got;
#else
    if (!localtime_r(&t, &tm)) return 0;
#endif
    Stamp stamp;
    stamp.year = tm.tm_year + 1900;
    stamp.month = static_cast<std::uint8_t>(tm.tm_mon + 1);
    stamp.day = static_cast<std::uint8_t>(tm.tm_mday);
    stamp.hour = static_cast<std::uint8_t>(tm.tm_hour);
    stamp.minute = static_cast<std::uint8_t>(tm.tm_min);
    stamp.second = static_cast<std::uint8_t>(tm.tm_sec);
    minute_ = minute;
    // Local reading of the minute's start less its UTC reading.
    offset_ = Seconds(stamp) - minute * 60;
    return offset_;
  }

  // Mutable because const Lookup fills this one-minute cache; no FloorDiv result equals INT64_MIN,
  // so the first call converts.
  mutable std::int64_t minute_ = INT64_MIN, offset_ = 0;
};

#if VAKTO_REPORT_TZDB
// A zone of the system's zone database (/usr/share/zoneinfo).
class Database : public Zone {
 public:
  Database(std::string name, const date::time_zone* zone) : Zone(std::move(name)), zone_(zone) {}

  LocalTime Lookup(std::int64_t local) const override {
    const date::local_info info = zone_->get_info(date::local_seconds(std::chrono::seconds(local)));
    const std::int64_t first = info.first.offset.count(), second = info.second.offset.count();
    const std::int64_t begin = Sys(info.first.begin), end = Sys(info.first.end);
    LocalTime time;
    time.offsets[0] = first;
    switch (info.result) {
      case date::local_info::unique:
        // The period's local times, less those a period beside it names too or skips.
        time.from = begin + std::max(first, OffsetAt(begin - 1));
        time.to = end + std::min(first, OffsetAt(end));
        break;
      // info.first ends at the gap, so the skipped local times are [end+first, end+second), read
      // at first, the offset before.
      case date::local_info::nonexistent:
        time.count = 0;
        time.from = end + first;
        time.to = end + second;
        break;
      // info.first is the earlier period with the larger offset; the repeated local times are
      // [end+second, end+first).
      case date::local_info::ambiguous:
        time.count = 2;
        time.offsets[1] = second;
        time.from = end + second;
        time.to = end + first;
        break;
    }
    return time;
  }

 private:
  static std::int64_t Sys(date::sys_seconds t) { return t.time_since_epoch().count(); }
  std::int64_t OffsetAt(std::int64_t instant) const {
    return zone_->get_info(date::sys_seconds(std::chrono::seconds(instant))).offset.count();
  }

  const date::time_zone* zone_;
};

std::unique_ptr<Zone> FromDatabase(const std::string& name, const std::string& shown) {
  try {
    // locate_zone throws for an unknown name, giving null; shown is the name the zone reports.
    return std::make_unique<Database>(shown, date::locate_zone(name));
  } catch (const std::exception&) {
    return nullptr;
  }
}
#endif

std::unique_ptr<Zone> Local() {
#if VAKTO_REPORT_TZDB
  // The database alone does not read TZ: a zone name there is looked up, and anything else
  // TZ may hold (a rule such as "CET-1CEST") is left to the C library.
  if (const char* tz = std::getenv("TZ")) {
    std::string name = tz;
    if (!name.empty() && name[0] == ':') name.erase(0, 1);
    // An empty TZ is taken as offset 0.
    if (name.empty()) return FixedZone("local", 0);
    if (auto zone = FromDatabase(name, "local")) return zone;
  } else {
    try {
      return std::make_unique<Database>("local", date::current_zone());
    } catch (const std::exception&) {
    }
  }
#endif
  // Reached when TZ names no database zone or no current zone is found.
  return std::make_unique<CLibraryLocal>();
}

}  // namespace

std::optional<std::int64_t> ReadOffset(const std::string& text) {
  if (text == "UTC" || text == "Z") return 0;
  // +hh, +hhmm or +hh:mm
  std::string digits = text.size() == 6 && text[3] == ':'
                           ? text.substr(1, 2) + text.substr(4)
                           : text.substr(std::min<std::size_t>(1, text.size()));
  // "-0800" gives digits "0800" and -28800; "+05:30" loses its colon first.
  if (text.empty() || (text[0] != '+' && text[0] != '-') ||
      (digits.size() != 2 && digits.size() != 4) ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int hours = std::stoi(digits.substr(0, 2));
  const int minutes = digits.size() == 4 ? std::stoi(digits.substr(2)) : 0;
  // The widest offset accepted is exactly 14:00.
  if (hours > 14 || minutes > 59 || (hours == 14 && minutes != 0)) return std::nullopt;
  const std::int64_t seconds = hours * 3600 + minutes * 60;
  return text[0] == '-' ? -seconds : seconds;
}

std::string FormatOffset(std::int64_t seconds) {
  const std::int64_t magnitude = seconds < 0 ? -seconds : seconds;
  char text[16];
  // Seconds below a minute are dropped: -19800 prints -05:30.
  std::snprintf(text, sizeof text, "%c%02d:%02d", seconds < 0 ? '-' : '+',
                static_cast<int>(magnitude / 3600), static_cast<int>(magnitude / 60 % 60));
  return text;
}

std::unique_ptr<Zone> FixedZone(std::string name, std::int64_t offset) {
  return std::make_unique<Fixed>(std::move(name), offset);
}

std::unique_ptr<Zone> FindZone(const std::string& name, std::string& problem) {
  if (name.empty()) return Local();
  // Offsets and "UTC" become fixed zones before any database lookup.
  if (const std::optional<std::int64_t> offset = ReadOffset(name)) return FixedZone(name, *offset);
#if VAKTO_REPORT_TZDB
  if (auto zone = FromDatabase(name, name)) return zone;
  problem = "unknown zone \"" + name +
            "\": not in the zone database, nor UTC or an offset such as +05:30";
#else
  problem = "unknown zone \"" + name +
            "\": this build knows the local zone (the default), UTC and offsets such as +05:30";
#endif
  return nullptr;
}

std::int64_t Clock::Instant(const Stamp& stamp) {
  const std::int64_t local = seconds_(stamp);
  // Reuses the cached answer while local stays within its [from, to).
  if (!known_ || local < known_->from || local >= known_->to) known_ = zone_.Lookup(local);
  const LocalTime& time = *known_;
  std::int64_t instant = local - time.offsets[0];
  if (time.count == 2) {
    const std::int64_t second = local - time.offsets[1];
    // The second pass wins once the last instant is at least halfway: for local 02:10 repeated at
    // 00:10 and 01:10 UTC, a last line at 00:59:50 UTC passes 00:40.
    if (last_ && *last_ >= instant + (second - instant) / 2) instant = second;
  }
  last_ = instant;
  return instant;
}

}  // namespace report
