#include <charconv>

#include "report/render.h"

namespace report {
namespace {

void AppendNumber(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace

std::string CsvHeader() { return "request,time,address,bytes,time_ms,ttl,answered\n"; }

void AppendCsvRow(std::string& out, std::uint64_t sequence, const Request& request) {
  AppendNumber(out, sequence);
  if (request.kind != LineKind::kAnswered) {
    out += ",,,,,,0\n";
    return;
  }
  out += ',';
  out += Format(request.sent);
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
