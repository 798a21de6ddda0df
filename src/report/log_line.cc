#include "report/log_line.h"

#include <cstdio>

namespace report {
namespace {

// Each step inlined where a line is read: as calls, the steps took half the reading time.
#define VAKTO_STEP [[gnu::always_inline]] inline

// A cursor over one line; every step either matches and moves on or fails for good.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // Byte by byte: the words are short, and a call to memcmp for each cost a fifth of the time.
  VAKTO_STEP bool Literal(std::string_view word) {
    if (text_.size() - pos_ < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (text_[pos_ + i] != word[i]) return false;
    }
    pos_ += word.size();
    return true;
  }

  // A decimal number as "%d" writes a non-negative one: no sign, no leading zero, at most
  // maxValue.
  VAKTO_STEP bool Number(std::uint32_t maxValue, std::uint32_t& value) {
    const std::size_t start = pos_;
    std::uint64_t sum = 0;
    while (pos_ < text_.size() && IsDigit(text_[pos_])) {
      sum = sum * 10 + static_cast<unsigned>(text_[pos_] - '0');
      if (sum > maxValue) return false;
      ++pos_;
    }
    const std::size_t digits = pos_ - start;
    if (digits == 0 || (digits > 1 && text_[start] == '0')) return false;
    value = static_cast<std::uint32_t>(sum);
    return true;
  }

  // Exactly `digits` digits, zero-filled as "%02d" and "%04d" write them, within [low, high].
  template <typename T>
  VAKTO_STEP bool Fixed(int digits, int low, int high, T& value) {
    if (text_.size() - pos_ < static_cast<std::size_t>(digits)) return false;
    int sum = 0;
    for (int i = 0; i < digits; ++i) {
      const char c = text_[pos_ + i];
      if (!IsDigit(c)) return false;
      sum = sum * 10 + (c - '0');
    }
    if (sum < low || sum > high) return false;
    pos_ += digits;
    value = static_cast<T>(sum);
    return true;
  }

  // The end of the line, a carriage return allowed before it.
  VAKTO_STEP bool End() const {
    const std::string_view rest = text_.substr(pos_);
    return rest.empty() || rest == "\r";
  }

 private:
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  std::string_view text_;
  std::size_t pos_ = 0;
};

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

Request ReadLine(std::string_view line) {
  Request request;
  Cursor in(line);
  if (in.Literal("Failed to get response.")) {
    if (in.End()) request.kind = LineKind::kUnanswered;
    return request;
  }
  std::uint32_t octet[4], ttl;
  Stamp& s = request.sent;
  // A leap second is written as :60 by the clocks that have one.
  const bool whole = in.Literal("Reply from ") && in.Number(255, octet[0]) && in.Literal(".") &&
                     in.Number(255, octet[1]) && in.Literal(".") && in.Number(255, octet[2]) &&
                     in.Literal(".") && in.Number(255, octet[3]) && in.Literal(": byte=") &&
                     in.Number(kInt32Max, request.bytes) && in.Literal(" time:") &&
                     in.Number(kInt32Max, request.timeMs) && in.Literal("ms TTL:") &&
                     in.Number(255, ttl) && in.Literal(" at ") && in.Fixed(4, 0, 9999, s.year) &&
                     in.Literal("/") && in.Fixed(2, 1, 12, s.month) && in.Literal("/") &&
                     in.Fixed(2, 1, 31, s.day) && in.Literal("-") && in.Fixed(2, 0, 23, s.hour) &&
                     in.Literal(":") && in.Fixed(2, 0, 59, s.minute) && in.Literal(":") &&
                     in.Fixed(2, 0, 60, s.second) && in.End();
  if (!whole) return Request{};
  request.kind = LineKind::kAnswered;
  request.address = octet[0] << 24 | octet[1] << 16 | octet[2] << 8 | octet[3];
  request.ttl = static_cast<std::uint8_t>(ttl);
  return request;
}

}  // namespace report
