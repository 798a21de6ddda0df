/*
 * Renders a comparison of several logs: a fixed-width text table with the incidents under it, the
 * label and CSV helpers, and a JSON object written in pieces. CompareJson is used in a fixed
 * order. Its constructor writes every series at once. Add appends incidents to a buffer that is
 * handed on as it grows. Finish closes the object and must come last. RenderCompareJson runs that
 * sequence into one string.
 */
#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "report/compare.h"
#include "report/printf.h"
#include "report/render.h"

namespace report {
namespace {

using Json = nlohmann::ordered_json;

// The text lists at most this many incidents; beyond it, only the longest.
constexpr std::size_t kListedIncidents = 20;

std::string StampOrDash(const std::optional<Stamp>& stamp) {
  return stamp ? Format(*stamp) : std::string("-");
}

// A string as JSON writes it. A label is a file name, which need not be UTF-8: such bytes
// become U+FFFD.
std::string Quoted(const std::string& text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Joins the labels of the series at the given indexes, or "none" where there are none.
std::string Labels(const std::vector<Series>& series, const std::vector<std::size_t>& which) {
  std::string text;
  for (std::size_t s : which) text += (text.empty() ? "" : ", ") + series[s].label;
  return text.empty() ? "none" : text;
}

// A figure, or "-" where the log has none; right-aligned in `width`.
std::string Cell(std::optional<std::uint64_t> value, int width) {
  // Example: 12 in width 6 gives "    12"; an empty value gives "     -".
  return Printf("%*s", width, value ? std::to_string(*value).c_str() : "-");
}

}  // namespace

// Cuts at the last '/' or '\', then at the last dot unless the name starts with it:
// "/var/log/link.log" gives "link", "a.b.c" gives "a.b", ".hidden" stays whole.
std::string LabelOf(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  const std::size_t dot = path.rfind('.');
  if (dot != std::string_view::npos && dot != 0) path = path.substr(0, dot);
  return std::string(path);
}

std::string CompareCsvHeader() { return "log," + CsvHeader(); }

// Quoted only when it holds a comma, quote, CR or LF; inner quotes are doubled, so a"b becomes
// "a""b".
std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string RenderCompareText(const std::vector<Series>& series, const IncidentDigest& incidents) {
  // At least as wide as the header's word, so short labels keep the columns aligned.
  int labelWidth = 6;  // "series"
  for (const Series& s : series) labelWidth = std::max<int>(labelWidth, s.label.size());
  std::string out = Printf("%-*s  %-19s  %-19s  %8s  %10s  %8s  %6s  %6s  %7s  %s\n", labelWidth,
                           "series", "first", "last", "requests", "unanswered", "loss", "median",
                           "p99", "outages", "target");
  for (const Series& s : series) {
    const Figures& f = s.figures;
    // Picks one field of the round trips through a member pointer; a log without round trips gets
    // nullopt, shown as "-".
    const auto ms = [&](std::uint32_t RoundTrip::*field) -> std::optional<std::uint64_t> {
      if (!f.rtt) return std::nullopt;
      return (*f.rtt).*field;
    };
    out += Printf("%-*s  %-19s  %-19s  %8llu  %10llu  %6.2f %%  %s  %s  %7llu  %s\n", labelWidth,
                  s.label.c_str(), StampOrDash(f.first).c_str(), StampOrDash(f.last).c_str(),
                  static_cast<unsigned long long>(f.requests),
                  static_cast<unsigned long long>(f.unanswered), f.LossPercent(),
                  Cell(ms(&RoundTrip::median), 6).c_str(), Cell(ms(&RoundTrip::p99), 6).c_str(),
                  static_cast<unsigned long long>(f.outages.Count()),
                  s.evidence.target ? FormatAddress(*s.evidence.target).c_str() : "none");
  }
  out +=
      "  (round trip in ms; target: the address that answered most, whose answers\n"
      "  count as reaching the target)\n";

  out += Printf("\nincidents   %llu", static_cast<unsigned long long>(incidents.Count()));
  if (incidents.Count() == 0) return out + "\n";
  // The longest kept, shown in time order.
  std::vector<std::pair<std::uint64_t, Incident>> shown;
  // The pair's first member is the incident's number, so sorting on it puts the kept ones back in
  // time order.
  if (incidents.Count() > kListedIncidents) {
    shown = incidents.Longest();
    shown.resize(kListedIncidents);
    std::sort(shown.begin(), shown.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    out += Printf(", the %zu longest in time order (--json lists all)\n", shown.size());
  } else {
    // With 20 or fewer, each is numbered by its place, which is already time order.
    for (const Incident& incident : incidents.First()) shown.emplace_back(shown.size(), incident);
    out += ", in time order\n";
  }
  out +=
      "  (an incident lies between the lines around it that reached the target; \"-\"\n"
      "  where a log starts or ends)\n";
  for (const auto& [number, incident] : shown) {
    out += "\n  " + StampOrDash(incident.after) + " to " + StampOrDash(incident.before) + ", " +
           FormatSpan(incident.end - incident.start) + "\n";
    out += "    where      " + incident.where + "\n";
    out += "    silent     " + Labels(series, incident.silent) + "\n";
    out += "    answering  " + Labels(series, incident.answering) + "\n";
    out += "    unknown    " + Labels(series, incident.unknown) + "\n";
  }
  return out;
}

// Each series' members are written straight through `write_` by RenderJsonMembers, so `out_` is
// flushed and cleared before them to keep the pieces in order. The incidents' array is left open
// in `out_`.
CompareJson::CompareJson(const std::vector<Series>& series, Write write)
    : write_(std::move(write)) {
  out_ = "{\"series\":[";
  for (const Series& s : series) {
    labels_.push_back(Quoted(s.label));
    // The single-log object itself, so that each series' figures are exactly those.
    out_ += (&s == series.data() ? "{\"label\":" : ",{\"label\":") + labels_.back() + ",";
    write_(out_);
    out_.clear();
    RenderJsonMembers(s.figures, write_);
    write_("}");
  }
  out_ += "],\"incidents\":[";
}

// `labels_` holds each series' label already quoted, by index, so an incident's index lists map
// straight onto it; `more_` puts a comma before every incident but the first.
void CompareJson::Add(const Incident& incident) {
  const auto labels = [&](const std::vector<std::size_t>& which) {
    out_ += '[';
    for (std::size_t i = 0; i < which.size(); ++i) out_ += (i == 0 ? "" : ",") + labels_[which[i]];
    out_ += ']';
  };
  if (more_) out_ += ',';
  more_ = true;
  out_ += "{\"after\":";
  AppendJsonStamp(out_, incident.after);
  out_ += ",\"before\":";
  AppendJsonStamp(out_, incident.before);
  out_ += ",\"seconds\":";
  AppendJsonNumber(out_, incident.end - incident.start);
  out_ += ",\"silent\":";
  labels(incident.silent);
  out_ += ",\"answering\":";
  labels(incident.answering);
  out_ += ",\"unknown\":";
  labels(incident.unknown);
  out_ += ",\"where\":" + Quoted(incident.where) + "}";
  // Handed on once the buffer reaches kWritePiece, so it never holds much more than one piece plus
  // one incident.
  if (out_.size() >= kWritePiece) {
    write_(out_);
    out_.clear();
  }
}

// Closes the incidents' array and the object, and writes out what is left.
void CompareJson::Finish() {
  out_ += "]}\n";
  write_(out_);
  out_.clear();
}

std::string RenderCompareJson(const std::vector<Series>& series,
                              const std::vector<Incident>& incidents) {
  std::string text;
  CompareJson json(series, [&](std::string_view piece) { text += piece; });
  for (const Incident& incident : incidents) json.Add(incident);
  json.Finish();
  return text;
}

}  // namespace report
