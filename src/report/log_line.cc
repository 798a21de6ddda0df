#include "report/log_line.h"

#include <bit>
#include <cstdio>
#include <cstring>

namespace report {
namespace {

// Each step inlined where a line is read: as calls, the steps took half the reading time.
#define VAKTO_STEP [[gnu::always_inline]] inline

VAKTO_STEP bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Eight bytes of a line as one number, the first byte lowest, whatever the machine's order.
VAKTO_STEP std::uint64_t Load8(const char* at) {
  std::uint64_t piece;
  std::memcpy(&piece, at, 8);
  if constexpr (std::endian::native == std::endian::big) piece = __builtin_bswap64(piece);
  return piece;
}

constexpr std::uint64_t kEveryByte = 0x0101010101010101;

// Not 0 when a byte of `piece` is not an ASCII digit (its top bit, and maybe some above it).
VAKTO_STEP std::uint64_t NonDigits(std::uint64_t piece) {
  return (piece | (piece - '0' * kEveryByte) | (piece + 0x46 * kEveryByte)) & 0x80 * kEveryByte;
}

// A word of a report line as eight-byte pieces to compare the line's bytes with: one load and
// one compare each, where a call to memcmp per word cost a fifth of the reading time.
template <std::size_t N>
struct Word {
  static constexpr std::size_t kSize = N - 1, kPieces = (kSize + 7) / 8;
  std::uint64_t bytes[kPieces] = {}, mask[kPieces] = {};

  constexpr Word(const char (&text)[N]) {  // implicit: a literal is the template argument
    for (std::size_t i = 0; i < kSize; ++i) {
      const bool little = std::endian::native == std::endian::little;
      const int shift = 8 * static_cast<int>(little ? i % 8 : 7 - i % 8);
      bytes[i / 8] |= std::uint64_t{static_cast<unsigned char>(text[i])} << shift;
      mask[i / 8] |= std::uint64_t{0xff} << shift;
    }
  }
};

// A cursor over the fields of a report line before its fixed tail. The byte at `end` is known
// not to be a digit, so a number stops there at the latest and needs no bounds check of its
// own; and 16 bytes from anywhere up to `end` lie within the line, so a word is compared
// eight bytes at a time.
class Cursor {
 public:
  Cursor(const char* at, const char* end) : at_(at), end_(end) {}

  template <Word word>
  VAKTO_STEP bool Literal() {
    static_assert(word.kSize <= 16);
    if (static_cast<std::size_t>(end_ - at_) < word.kSize) return false;
    for (std::size_t piece = 0; piece < word.kPieces; ++piece) {
      std::uint64_t text;
      std::memcpy(&text, at_ + 8 * piece, 8);
      if (((text ^ word.bytes[piece]) & word.mask[piece]) != 0) return false;
    }
    at_ += word.kSize;
    return true;
  }

  // A decimal number as "%d" writes a non-negative one: no sign, no leading zero, at most
  // maxValue.
  VAKTO_STEP bool Number(std::uint32_t maxValue, std::uint32_t& value) {
    const char* const start = at_;
    std::uint64_t sum = 0;
    for (; IsDigit(*at_); ++at_) {
      sum = sum * 10 + static_cast<unsigned>(*at_ - '0');
      if (sum > maxValue) return false;
    }
    if (at_ == start || (*start == '0' && at_ - start > 1)) return false;
    value = static_cast<std::uint32_t>(sum);
    return true;
  }

  const char* At() const { return at_; }
  void Skip(std::size_t bytes) { at_ += bytes; }
  bool AtEnd() const { return at_ == end_; }

 private:
  const char* at_;
  const char* const end_;
};

// Eight bytes of fixed layout: `text` gives the bytes to match, with 'd' where a digit stands.
struct Shape {
  std::uint64_t literal = 0, literalMask = 0, literalAsDigit = 0;

  consteval Shape(const char (&text)[9]) {
    for (int i = 0; i < 8; ++i) {
      const std::uint64_t byte = static_cast<unsigned char>(text[i]);
      if (byte == 'd') continue;
      literal |= byte << (8 * i);
      literalMask |= std::uint64_t{0xff} << (8 * i);
      literalAsDigit |= std::uint64_t{'0'} << (8 * i);
    }
  }
  // Whether the piece has the literal bytes where they belong and digits everywhere else.
  VAKTO_STEP bool Matches(std::uint64_t piece) const {
    return ((piece ^ literal) & literalMask) == 0 &&
           NonDigits((piece & ~literalMask) | literalAsDigit) == 0;
  }
  // A piece that Matches, with each byte that starts two digits holding their value; the
  // first digit is the lower byte.
  VAKTO_STEP std::uint64_t Pairs(std::uint64_t piece) const {
    const std::uint64_t digits = (piece & ~literalMask) - (~literalMask & '0' * kEveryByte);
    return digits * 10 + (digits >> 8);
  }
};

VAKTO_STEP int Byte(std::uint64_t piece, int at) {
  return static_cast<int>(piece >> (8 * at) & 0xff);
}

// The tail " at YYYY/MM/DD-hh:mm:ss", as three overlapping pieces: one load and one compare
// each for the layout, instead of a branch per byte.
VAKTO_STEP bool ReadTail(const char* tail, Stamp& s) {
  static constexpr Shape kYear(" at dddd"), kDate("/dd/dd-d"), kTime("dd:dd:dd");
  const std::uint64_t year = Load8(tail), date = Load8(tail + 8), time = Load8(tail + 15);
  if (!kYear.Matches(year) || !kDate.Matches(date) || !kTime.Matches(time)) return false;
  const std::uint64_t y = kYear.Pairs(year), d = kDate.Pairs(date), t = kTime.Pairs(time);
  s.year = Byte(y, 4) * 100 + Byte(y, 6);
  const int month = Byte(d, 1), day = Byte(d, 4), hour = Byte(t, 0), minute = Byte(t, 3),
            second = Byte(t, 6);
  s.month = static_cast<std::uint8_t>(month);
  s.day = static_cast<std::uint8_t>(day);
  s.hour = static_cast<std::uint8_t>(hour);
  s.minute = static_cast<std::uint8_t>(minute);
  s.second = static_cast<std::uint8_t>(second);
  // A leap second is written as :60 by the clocks that have one.
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 &&
         second <= 60;
}

constexpr std::uint32_t kInt32Max = 2147483647;

// Days from 1970-01-01 to the given civil date (proleptic Gregorian), and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::int64_t Seconds(const Stamp& stamp) {
  return DaysFromCivil(stamp.year, stamp.month, stamp.day) * 86400 + stamp.hour * 3600 +
         stamp.minute * 60 + stamp.second;
}

Stamp FromSeconds(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  Stamp stamp;
  stamp.year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
  stamp.month = static_cast<std::uint8_t>(m);
  stamp.day = static_cast<std::uint8_t>(d);
  stamp.hour = static_cast<std::uint8_t>(rest / 3600);
  stamp.minute = static_cast<std::uint8_t>(rest / 60 % 60);
  stamp.second = static_cast<std::uint8_t>(rest % 60);
  return stamp;
}

std::string Format(const Stamp& stamp) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d-%02d:%02d:%02d", stamp.year, stamp.month,
                stamp.day, stamp.hour, stamp.minute, stamp.second);
  return text;
}

std::string FormatAddress(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, address >> 16 & 255,
                address >> 8 & 255, address & 255);
  return text;
}

namespace {

// A report line ends in a tail of fixed layout, " at YYYY/MM/DD-hh:mm:ss": it is read at fixed
// places first, and then the fields before it from the front. The start up to the round-trip
// time is read only where it differs from `last`'s.
VAKTO_STEP Request Read(std::string_view line, LinePrefix& last) {
  // Every way out returns this one Request, made in the caller's place: a copy into it, or
  // zeroing it whole, cost a third of the reading time.
  Request request;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line == "Failed to get response.") {
    request.kind = LineKind::kUnanswered;
    return request;
  }
  constexpr std::size_t kTail = sizeof " at YYYY/MM/DD-hh:mm:ss" - 1;
  if (line.size() < sizeof "Reply from " - 1 + kTail) return request;
  const char* const tail = line.data() + line.size() - kTail;
  Stamp s;
  if (!ReadTail(tail, s)) return request;
  Cursor in(line.data(), tail);  // the tail's first byte is a space
  const bool same = last.size != 0 && last.size < line.size() - kTail &&
                    std::memcmp(line.data(), last.text, last.size) == 0;
  if (same) {
    in.Skip(last.size);
  } else {
    std::uint32_t octet[4], bytes;
    const bool start = in.Literal<"Reply from ">() && in.Number(255, octet[0]) &&
                       in.Literal<".">() && in.Number(255, octet[1]) && in.Literal<".">() &&
                       in.Number(255, octet[2]) && in.Literal<".">() && in.Number(255, octet[3]) &&
                       in.Literal<": byte=">() && in.Number(kInt32Max, bytes) &&
                       in.Literal<" time:">();
    if (!start) return request;
    const std::size_t size = static_cast<std::size_t>(in.At() - line.data());
    last.size = size <= sizeof last.text ? size : 0;
    std::memcpy(last.text, line.data(), last.size);
    last.address = octet[0] << 24 | octet[1] << 16 | octet[2] << 8 | octet[3];
    last.bytes = bytes;
  }
  std::uint32_t timeMs, ttl;
  const bool whole =
      in.Number(kInt32Max, timeMs) && in.Literal<"ms TTL:">() && in.Number(255, ttl) && in.AtEnd();
  if (!whole) return request;
  request.kind = LineKind::kAnswered;
  request.address = last.address;
  request.bytes = last.bytes;
  request.timeMs = timeMs;
  request.ttl = static_cast<std::uint8_t>(ttl);
  request.sent = s;
  return request;
}

}  // namespace

Request ReadLine(std::string_view line) {
  LinePrefix none;
  return Read(line, none);
}

Request LineReader::Read(std::string_view line) { return report::Read(line, last_); }

}  // namespace report
