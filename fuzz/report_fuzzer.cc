// Arbitrary bytes as a log through the reader, the figures, the chart and every renderer.
// A line the reader takes for a request must be exactly the line that request writes back,
// and the figures must add up. The same bytes, cut into series at each form feed line, go
// through a zone's clock, the evidence, the incidents, the --compare and --html renderers and
// the metrics of a set per series.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/chart.h"
#include "report/compare.h"
#include "report/incidents.h"
#include "report/figures.h"
#include "report/instant.h"
#include "report/log_line.h"
#include "report/metrics.h"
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

// Each series' evidence must account for its requests, and the incidents must be disjoint,
// in time order, and name every series once.
void CheckSeries(std::string_view log) {
  std::vector<report::Series> series;
  std::vector<std::string> labels;
  std::vector<report::Evidence> evidence;
  // The local zone by Berlin's rule, so that lines fall in skipped and repeated hours.
  static const std::unique_ptr<report::Zone> zone = [] {
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    std::string problem;
    std::unique_ptr<report::Zone> local = report::FindZone("", problem);
    return local ? std::move(local) : report::FixedZone("+01:00", 3600);
  }();
  std::optional<std::int64_t> offset;  // one time axis for all series, as --compare has it
  std::deque<report::History> histories;
  for (std::size_t start = 0; start <= log.size() && series.size() < 8;) {
    std::size_t end = log.find("\n\f\n", start);
    if (end == std::string_view::npos) end = log.size();
    const std::string_view part = log.substr(start, end - start);
    start = end + 3;
    report::Accumulator figures;
    report::ChartAccumulator chart{report::AxisClock(offset)};
    report::EvidenceAccumulator accumulator{report::AxisClock(offset)};
    report::Clock clock(*zone);
    std::vector<report::Request> requests;
    std::optional<std::int64_t> earliest, latest;
    for (std::size_t at = 0; at < part.size();) {
      std::size_t stop = part.find('\n', at);
      if (stop == std::string_view::npos) stop = part.size();
      report::Request request = report::ReadLine(part.substr(at, stop - at));
      at = stop + 1;
      if (request.kind == report::LineKind::kAnswered)
        request.instant = clock.Instant(request.sent);
      figures.Add(request);
      chart.Add(request);
      accumulator.Add(request);
      requests.push_back(request);
      if (request.instant) {
        earliest = std::min(earliest.value_or(INT64_MAX), *request.instant);
        latest = std::max(latest.value_or(INT64_MIN), *request.instant);
      }
    }
    // The history holds a point a minute of log time, up to a day of them for each stretch
    // without requests; a series that spans more than a month is left out, to keep runs quick.
    if (!earliest || *latest - *earliest <= 31 * 86400) {
      histories.emplace_back("s" + std::to_string(series.size()), histories.empty());
      for (const report::Request& request : requests) histories.back().Add(request);
      histories.back().Close();
    }
    offset = accumulator.Axis().Offset();
    const report::Figures f = figures.Result();
    const report::Evidence e = accumulator.Result();
    std::uint64_t missed = 0;
    e.outages.ForEach([&](const report::Silence& outage) { missed += outage.requests; });
    const std::uint64_t reached = e.target ? f.byAddress.at(*e.target) : 0;
    Check(missed + reached == f.requests);
    Check(e.outages.Count() <= f.outages.Count() + f.byAddress.size() * f.answered);
    labels.push_back("s" + std::to_string(series.size()));
    series.push_back({labels.back(), f, e, chart.Result()});
    evidence.push_back(e);
  }
  const std::vector<report::Incident> incidents = report::FindIncidents(evidence, labels);
  for (std::size_t i = 0; i < incidents.size(); ++i) {
    const report::Incident& incident = incidents[i];
    Check(!incident.silent.empty() && !incident.where.empty());
    Check(incident.silent.size() + incident.answering.size() + incident.unknown.size() ==
          series.size());
    Check(incident.start <= incident.end);
    if (i > 0) Check(incidents[i - 1].end <= incident.start);
  }
  std::vector<report::Labelled> logs;
  for (const report::Series& s : series) logs.push_back({s.label, &s.figures});
  report::RenderProm(logs);
  std::string history;
  report::History::Finish(histories, 1 << 16, [&](std::string& piece) {
    history += piece;
    piece.clear();
  });
  Check(history.size() >= 6 && history.compare(history.size() - 6, 6, "# EOF\n") == 0);
  const report::IncidentDigest digest(series, incidents);
  Check(digest.Count() == incidents.size());
  report::RenderCompareText(series, digest);
  report::RenderCompareJson(series, incidents);
  const std::vector<report::Source> sources(series.size(), {"log", 1, 1, std::string(64, '0')});
  Check(report::RenderHtml(series, digest, sources, {"vakto-report", "now", "local"}).size() <
        2000000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view log(reinterpret_cast<const char*>(data), size);
  report::Accumulator figures;
  report::ChartAccumulator chart;
  std::string csv = report::CsvHeader();
  std::uint64_t requests = 0, lines = 0;
  report::LineReader reader;
  for (std::size_t start = 0; start < log.size();) {
    std::size_t end = log.find('\n', start);
    if (end == std::string_view::npos) end = log.size();
    std::string_view line = log.substr(start, end - start);
    start = end + 1;
    ++lines;
    const report::Request request = report::ReadLine(line);
    const report::Request read = reader.Read(line);  // the same, after the lines before it
    Check(read.kind == request.kind && read.address == request.address &&
          read.bytes == request.bytes && read.timeMs == request.timeMs && read.ttl == request.ttl &&
          read.sent == request.sent);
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
  f.outages.ForEach([&](const report::Outage& outage) { inOutages += outage.requests; });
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
  for (const report::ChartColumn& column : c.columns) {
    if (column.answered == 0) continue;
    std::uint32_t last = column.minMs;
    for (int percent : {25, 50, 75, 100}) {
      const std::uint32_t q = column.spread.Quantile(percent, 100, column.minMs, column.maxMs);
      Check(q >= last && q <= column.maxMs);
      last = q;
    }
  }
  CheckSeries(log);
  return 0;
}
