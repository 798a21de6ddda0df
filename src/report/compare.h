// Several logs side by side (--compare) and the report to hand over (--html): the figures,
// evidence and chart of each series, and the renderers over them. Pure, as the others.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report/chart.h"
#include "report/figures.h"
#include "report/incidents.h"
#include "report/outage_list.h"
#include "report/render.h"

namespace report {

// A log as read: what a reader needs to check the report against it.
struct Source {
  std::string name;  // as given; "-" is standard input
  std::uint64_t bytes = 0, lines = 0;
  std::string sha256;  // lower-case hex
};

struct Series {
  std::string label;
  Figures figures;
  Evidence evidence;
  ChartData chart;
};

// The file name without folder and last extension: "logs/gw.log" -> "gw".
std::string LabelOf(std::string_view path);

// The incidents as the text, the charts and the HTML show them, taken one by one in time order
// in fixed memory: how many, the longest and the first few, each with its number in time order
// (from 0), and which pixel columns of the charts they cover.
class IncidentDigest {
 public:
  explicit IncidentDigest(const std::vector<Series>& series);
  IncidentDigest(const std::vector<Series>& series, const std::vector<Incident>& incidents);
  void Add(const Incident& incident);

  std::uint64_t Count() const { return count_; }
  // Up to kListedRows, longest first, the earlier first among equals.
  std::vector<std::pair<std::uint64_t, Incident>> Longest() const { return longest_.Sorted(); }
  // The first kListedRows.
  const std::vector<Incident>& First() const { return first_; }
  const std::vector<bool>& Marked() const { return marked_; }  // per pixel column

 private:
  std::int64_t axisStart_ = 0, axisEnd_ = 0;  // the charts' shared time axis
  std::uint64_t count_ = 0;
  report::Longest<Incident> longest_{kListedRows};
  std::vector<Incident> first_;
  std::vector<bool> marked_;
};

// The figures row of each series, then the incidents.
std::string RenderCompareText(const std::vector<Series>& series, const IncidentDigest& incidents);

// {"series": [single-log object with "label" first, ...], "incidents": [...]} on one line,
// written in pieces: the series when made, each incident as it comes, the end at Finish().
class CompareJson {
 public:
  CompareJson(const std::vector<Series>& series, Write write);
  void Add(const Incident& incident);
  void Finish();

 private:
  std::vector<std::string> labels_;  // as JSON strings
  Write write_;
  std::string out_;
  bool more_ = false;
};
std::string RenderCompareJson(const std::vector<Series>& series,
                              const std::vector<Incident>& incidents);
// The CSV header with the `log` column before the others, and a field as CSV writes it.
std::string CompareCsvHeader();
std::string CsvField(std::string_view text);

// One chart per series on a shared time axis, incidents marked across them all: one SVG
// document, also inlined in the HTML report.
std::string RenderSeriesSvg(const std::vector<Series>& series, const IncidentDigest& incidents);

// Who made the report, when, and in which zone its times are.
struct Provenance {
  std::string program;  // "vakto-report 1.2.3"
  std::string made;     // when the report was made, with its zone
  std::string zone;     // what the logs' times are
};

// One self-contained HTML5 document: no script, nothing from elsewhere. With one series, its
// outages; with several, the incidents.
std::string RenderHtml(const std::vector<Series>& series, const IncidentDigest& incidents,
                       const std::vector<Source>& sources, const Provenance& provenance);

}  // namespace report
