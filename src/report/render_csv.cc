/*
 * Renders requests as CSV text: a fixed header, then one row per request. Digits come from
 * to_chars and stamps are written into a fixed buffer, so no temporary strings are built per row.
 */
#include <charconv>

#include "report/render.h"

namespace report {
namespace {

void AppendNumber(std::string& out, std::uint64_t value) {
  char digits[24];
  // 24 bytes hold any 64-bit unsigned value, which has at most 20 digits, so ptr is always the end
  // of the digits.
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// As Format() writes it, without a temporary string: the CSV is written at reading speed.
void AppendStamp(std::string& out, const Stamp& s) {
  char text[20];
  const auto two = [&](int at, int value) {
    text[at] = static_cast<char>('0' + value / 10);
    text[at + 1] = static_cast<char>('0' + value % 10);
  };
  // Each field is written as two digits, so the result is always 19 characters,
  // YYYY/MM/DD-HH:MM:SS; year 2024 goes in as "20" and then "24".
  two(0, s.year / 100);
  two(2, s.year % 100);
  two(5, s.month);
  two(8, s.day);
  two(11, s.hour);
  two(14, s.minute);
  two(17, s.second);
  text[4] = text[7] = '/';
  text[10] = '-';
  text[13] = text[16] = ':';
  out.append(text, 19);
}

}  // namespace

std::string CsvHeader() { return "request,time,address,bytes,time_ms,ttl,answered\n"; }

void AppendCsvRow(std::string& out, std::uint64_t sequence, const Request& request) {
  AppendNumber(out, sequence);
  // Other rows keep all seven columns but leave them empty, except the sequence and answered = 0.
  if (request.kind != LineKind::kAnswered) {
    out += ",,,,,,0\n";
    return;
  }
  out += ',';
  AppendStamp(out, request.sent);
  out += ',';
  for (int shift = 24; shift >= 0; shift -= 8) {
    AppendNumber(out, request.address >> shift & 255);
    out += shift != 0 ? '.' : ',';
  }
  AppendNumber(out, request.bytes);
  out += ',';
  AppendNumber(out, request.timeMs);
  out += ',';
  AppendNumber(out, request.ttl);
  out += ",1\n";
}

}  // namespace report
