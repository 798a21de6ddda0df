// Arbitrary bytes as a log through the reader, the figures, the chart and every renderer.
// A line the reader takes for a request must be exactly the line that request writes back,
// and the figures must add up.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "report/chart.h"
#include "report/figures.h"
#include "report/log_line.h"
#include "report/render.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string Written(const report::Request& r) {
  if (r.kind == report::LineKind::kUnanswered) return "Failed to get response.";
  return "Reply from " + report::FormatAddress(r.address) + ": byte=" + std::to_string(r.bytes) +
         " time:" + std::to_string(r.timeMs) + "ms TTL:" + std::to_string(r.ttl) + " at " +
         report::Format(r.sent);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view log(reinterpret_cast<const char*>(data), size);
  report::Accumulator figures;
  report::ChartAccumulator chart;
  std::string csv = report::CsvHeader();
  std::uint64_t requests = 0, lines = 0;
  for (std::size_t start = 0; start < log.size();) {
    std::size_t end = log.find('\n', start);
    if (end == std::string_view::npos) end = log.size();
    std::string_view line = log.substr(start, end - start);
    start = end + 1;
    ++lines;
    const report::Request request = report::ReadLine(line);
    if (request.kind != report::LineKind::kUnreadable) {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      Check(Written(request) == line);
      report::AppendCsvRow(csv, ++requests, request);
    }
    figures.Add(request);
    chart.Add(request);
  }
  const report::Figures f = figures.Result();
  Check(f.requests == requests && f.answered + f.unanswered == f.requests);
  Check(f.requests + f.unreadableLines == lines);
  std::uint64_t inOutages = 0;
  for (const report::Outage& outage : f.outages) inOutages += outage.requests;
  Check(inOutages == f.unanswered);
  if (f.rtt) {
    Check(f.rtt->min <= f.rtt->median && f.rtt->median <= f.rtt->p95 && f.rtt->p95 <= f.rtt->p99 &&
          f.rtt->p99 <= f.rtt->max);
  }
  const report::ChartData c = chart.Result();
  Check(c.columns.size() <= static_cast<std::size_t>(report::kChartColumns));
  std::uint64_t charted = 0;
  for (const report::ChartColumn& column : c.columns) charted += column.answered;
  Check(charted == f.answered && c.unanswered == f.unanswered);
  report::RenderText(f);
  report::RenderJson(f);
  Check(report::RenderSvg(c, f).size() < 1000000);
  return 0;
}
