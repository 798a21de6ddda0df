// The line reader: one line of a vakto log in, one request (or "unreadable") out.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace report {

// A local date and time as the log writes it: YYYY/MM/DD-hh:mm:ss. The log says nothing about
// the zone, so the fields are kept as written and never converted.
struct Stamp {
  int year = 0;
  std::uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;

  auto operator<=>(const Stamp&) const = default;
};

// Seconds since 1970/01/01-00:00:00 of the same (unknown) zone: for spans and chart positions.
std::int64_t Seconds(const Stamp& stamp);
// Seconds() for the stamps of one log in turn: the count of days is worked out once a day of
// the log, not once a line.
class DaySeconds {
 public:
  std::int64_t operator()(const Stamp& stamp) {
    if (stamp.day != day_ || stamp.month != month_ || stamp.year != year_) {
      year_ = stamp.year;
      month_ = stamp.month;
      day_ = stamp.day;
      Stamp midnight;
      midnight.year = year_;
      midnight.month = month_;
      midnight.day = day_;
      midnight_ = Seconds(midnight);
    }
    return midnight_ + stamp.hour * 3600 + stamp.minute * 60 + stamp.second;
  }

 private:
  int year_ = -1;  // no stamp's
  std::uint8_t month_ = 0, day_ = 0;
  std::int64_t midnight_ = 0;
};
// The stamp of a Seconds value, for chart labels.
Stamp FromSeconds(std::int64_t seconds);
// "YYYY/MM/DD-hh:mm:ss", exactly as vakto writes it.
std::string Format(const Stamp& stamp);

enum class LineKind { kAnswered, kUnanswered, kUnreadable };

struct Request {
  LineKind kind = LineKind::kUnreadable;
  // The fields below are set for kAnswered only: "Failed to get response." carries nothing,
  // not even a time stamp.
  std::uint32_t address = 0;  // first octet in the top byte
  std::uint32_t bytes = 0;
  std::uint32_t timeMs = 0;
  std::uint8_t ttl = 0;
  Stamp sent;
  std::optional<std::int64_t> instant;  // Unix seconds, once a Clock has placed the line
};

// Reads one line without its line feed; a carriage return before it is allowed. Anything but a
// whole report line or a whole no-answer line, as vakto writes them, is kUnreadable.
Request ReadLine(std::string_view line);

// The start of the last answered line read, up to its round-trip time: the address and the
// byte count, which stay the same from line to line while one host answers.
struct LinePrefix {
  char text[48];
  std::size_t size = 0;  // 0: none, or too long to keep
  std::uint32_t address = 0, bytes = 0;
};

// ReadLine for the lines of one log in turn: a line that starts as the last answered one did
// has the same address and byte count, so only the rest is read. Gives what ReadLine gives.
class LineReader {
 public:
  Request Read(std::string_view line);

 private:
  LinePrefix last_;
};

// "a.b.c.d"
std::string FormatAddress(std::uint32_t address);

}  // namespace report
