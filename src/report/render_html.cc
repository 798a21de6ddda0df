// The charts of several series on one time axis, and the HTML report around them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "report/compare.h"
#include "report/printf.h"
#include "report/render.h"

namespace report {
namespace {

// Converts to unsigned long long so the value matches %llu in Printf, as std::uint64_t need not be
// that type.
unsigned long long Ull(std::uint64_t value) { return value; }

// Replaces &, <, > and " with entities so the text can stand in element content and in
// double-quoted attributes; every other byte is copied as is.
std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string StampOrDash(const std::optional<Stamp>& stamp) {
  // A missing stamp shows as "-", which the notes under the tables explain as where a log starts
  // or ends.
  return stamp ? Format(*stamp) : std::string("-");
}

// The geometry of the charts, in pixels: one panel per series, one pixel column per
// kChartColumns-th of the shared time axis.
constexpr int kLeft = 70, kWidth = kChartColumns, kTop = 50, kPanel = 130, kPanelGap = 34;
// The plot area, plus kLeft for the millisecond labels on the left and 30 pixels of margin on the
// right.
constexpr int kTotalWidth = kLeft + kWidth + 30;
constexpr const char* kGapGrey = "#a9a9a9";    // no requests: vakto was not running
constexpr const char* kUncovered = "#ececec";  // before or after the log
constexpr const char* kOutageRed = "#d62728";
constexpr const char* kOuterBand = "#d3e0f3";  // least to greatest
constexpr const char* kInnerBand = "#6f98d3";  // 25th to 75th percentile
constexpr const char* kIncidentMark = "#333333";
// The number of incidents or outages the tables list; any beyond it are only counted in a note.
constexpr std::size_t kListed = kListedRows;

// The median's colour says how much of its column was lost.
const char* LossColour(double lost) {
  // Four buckets: nothing lost, under 5 %, under 20 %, and 20 % or more. For example, 1 of 20 lost
  // is 0.05 and already takes the third colour. Panel compares the returned pointers, so each
  // bucket must keep its own literal.
  if (lost <= 0) return "#0b3d91";
  if (lost < 0.05) return "#1b9e77";
  if (lost < 0.2) return "#e6a100";
  return "#7b2a8f";
}

// The shared time axis: from the earliest second of any series to the latest.
class Axis {
 public:
  // Each non-empty series covers firstColumn * columnSeconds up to the end of its last column;
  // first column 100 of 60 s with 10 columns covers seconds 6000 to 6600. With no columns anywhere
  // the sentinels still cross, so the axis becomes 0 to 1. An empty span is stretched to one
  // second, so X never divides by zero.
  explicit Axis(const std::vector<Series>& series) {
    for (const Series& s : series) {
      const ChartData& c = s.chart;
      if (c.columns.empty()) continue;
      const std::int64_t from = c.firstColumn * c.columnSeconds;
      const std::int64_t to = from + static_cast<std::int64_t>(c.columns.size()) * c.columnSeconds;
      start_ = std::min(start_, from);
      end_ = std::max(end_, to);
    }
    if (start_ > end_) start_ = end_ = 0;
    if (end_ <= start_) end_ = start_ + 1;
  }
  // Rebuilds an axis from bounds kept earlier, so IncidentDigest maps incidents onto the same
  // pixels as the charts.
  Axis(std::int64_t start, std::int64_t end) : start_(start), end_(end) {}
  // Seconds from the axis's start to a pixel, the axis's end at kWidth.
  double X(double seconds) const {
    // Linear: the start maps to kLeft and the end to kLeft + kWidth, so a second halfway along
    // lands at kLeft + kWidth / 2. Times outside the axis give an x outside the plot.
    return kLeft +
           (seconds - static_cast<double>(start_)) * kWidth / static_cast<double>(end_ - start_);
  }
  // The x of a second's middle (a second on the time axis), as stamps stand for the whole second.
  double XOf(std::int64_t at) const { return X(static_cast<double>(at) + 0.5); }
  // A pixel column from 0 to kWidth - 1. Times before or after the axis are clamped to the first
  // or last column, so an incident is always marked somewhere.
  int Pixel(double seconds) const {
    return std::clamp(static_cast<int>(std::floor(X(seconds))) - kLeft, 0, kWidth - 1);
  }
  std::int64_t Start() const { return start_; }
  std::int64_t End() const { return end_; }

 private:
  // Sentinels that the first covered series replaces at once.
  std::int64_t start_ = INT64_MAX, end_ = INT64_MIN;
};

// Stretches under 3 pixels are widened to 3 around their middle: 100.0 to 101.0 becomes 99.0 to
// 102.0.
std::string Rect(double left, double right, int top, int height, const char* fill,
                 const char* extra = "") {
  if (right - left < 3) {  // a short stretch still shows
    const double middle = (left + right) / 2;
    left = middle - 1.5;
    right = middle + 1.5;
  }
  return Printf("<rect x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"%s\"%s/>", left, top,
                right - left, height, fill, extra);
}

// Elements are appended in painting order: uncovered grey, gaps, outages, then bands and medians,
// then the frame and labels, so the later ones lie on top.
void Panel(std::string& out, const Series& s, const Axis& axis, int top) {
  const Figures& f = s.figures;
  const Evidence& e = s.evidence;
  const int bottom = top + kPanel, right = kLeft + kWidth;
  // The scale: some room above the 99th percentile, so that a few spikes do not squash the
  // rest; they are clipped at the top.
  std::uint32_t highest = 1;
  // For example, p99 200 and max 900 give min(900, 305) = 305, and the eighth added on top makes
  // 344. Without round trips highest stays 1 and becomes 2.
  if (f.rtt) highest = std::min(f.rtt->max, f.rtt->p99 + f.rtt->p99 / 2 + 5);
  highest = std::max<std::uint32_t>(1, highest + highest / 8 + 1);
  const std::uint32_t step = svg::MsStep(highest, 4);
  // Rounds up to a multiple of the step, so the top tick is the panel's top: 344 with a step of
  // 100 gives 400.
  const std::uint32_t ceiling = (highest + step - 1) / step * step;
  // 0 ms is the panel's bottom and ceiling its top; larger values are clipped to the top.
  const auto y = [&](std::uint32_t ms) {
    return bottom - static_cast<double>(std::min(ms, ceiling)) * kPanel / ceiling;
  };

  // The label may be long: it is joined, not printed into a fixed buffer.
  std::string title =
      s.label + Printf(": %llu requests, %.2f %% loss", Ull(f.requests), f.LossPercent());
  if (f.rtt) title += Printf(", median %u ms", f.rtt->median);
  out += Printf("<text x=\"%d\" y=\"%d\" font-weight=\"bold\">", kLeft, top - 8) + Escape(title) +
         "</text>\n";
  // Before and after the log: nothing known.
  if (e.first) {
    // Grey from the axis's start to the log's first line, and from its last line to the axis's
    // end; a series without any line is grey throughout.
    const double from = axis.XOf(e.firstAt), to = axis.XOf(e.lastAt);
    if (from > kLeft) out += Rect(kLeft, from, top, kPanel, kUncovered) + "\n";
    if (to < right) out += Rect(to, right, top, kPanel, kUncovered) + "\n";
  } else {
    out += Rect(kLeft, right, top, kPanel, kUncovered) + "\n";
  }
  // Stretches closer than a pixel are drawn as one, so that the drawing stays small however
  // many there are.
  struct Stretch {
    double left, right;
    std::uint64_t count = 0, requests = 0;
    std::string from, to;
  };
  // Only the last stretch is checked, so merging joins neighbours in the order given. A stretch
  // starting less than a pixel after the last one's right edge extends it, adds its counts and
  // takes its end text.
  const auto merge = [](std::vector<Stretch>& list, Stretch next) {
    if (!list.empty() && next.left < list.back().right + 1) {
      Stretch& last = list.back();
      last.right = std::max(last.right, next.right);
      last.count += next.count;
      last.requests += next.requests;
      last.to = next.to;
      return;
    }
    list.push_back(std::move(next));
  };
  // A single stretch gets no suffix; three merged ones add " in 3 stretches".
  const auto many = [](const Stretch& stretch, const char* what) {
    return stretch.count == 1 ? std::string() : Printf(" in %llu %s", Ull(stretch.count), what);
  };
  std::vector<Stretch> gaps, outages;
  // Each gap counts as one stretch with no requests, placed at the middles of its from and to
  // seconds.
  for (const Gap& gap : e.gaps) {
    merge(gaps,
          {axis.XOf(gap.from), axis.XOf(gap.to), 1, 0, Format(gap.after), Format(gap.before)});
  }
  for (const Stretch& gap : gaps) {
    out += "<g><title>no requests from " + gap.from + " to " + gap.to + many(gap, "stretches") +
           "</title>" + Rect(gap.left, gap.right, top, kPanel, kGapGrey) + "</g>\n";
  }
  // An outage with no start runs from the plot's left edge and one with no end runs to its right
  // edge, as when a log begins or ends inside it. Merged outages add up their requests.
  e.outages.ForEach([&](const Silence& o) {
    merge(outages, {o.from ? axis.XOf(*o.from) : kLeft, o.to ? axis.XOf(*o.to) : right, 1,
                    o.requests, StampOrDash(o.after), StampOrDash(o.before)});
  });
  for (const Stretch& o : outages) {
    // Each outage is drawn twice: translucent over the whole panel height, and solid in a 5-pixel
    // strip at the top.
    out += Printf("<g><title>%llu requests did not reach the target, ", Ull(o.requests)) + o.from +
           " to " + o.to + many(o, "outages") + "</title>" +
           Rect(o.left, o.right, top, kPanel, kOutageRed, " fill-opacity=\"0.35\"") +
           Rect(o.left, o.right, top, 5, kOutageRed) + "</g>\n";
  }

  // The columns of the series on the shared axis: each as wide as its time, and those that
  // fall into one pixel column merged, so that the drawing stays small for any log.
  struct Cell {
    double left, right;
    ChartColumn column;
  };
  std::vector<Cell> cells;
  const ChartData& c = s.chart;
  // Column i covers columnSeconds seconds from (firstColumn + i) * columnSeconds. Columns without
  // an answered request draw nothing, so the gap or outage shading shows there.
  for (std::size_t i = 0; i < c.columns.size(); ++i) {
    if (c.columns[i].answered == 0) continue;
    const double from = static_cast<double>(c.firstColumn + static_cast<std::int64_t>(i)) *
                        static_cast<double>(c.columnSeconds);
    const double left = axis.X(from), right = axis.X(from + static_cast<double>(c.columnSeconds));
    // A column joins the previous cell only when both start in the same pixel and it is narrower
    // than a pixel; ChartColumn::Merge combines their figures.
    if (!cells.empty() && std::floor(cells.back().left) == std::floor(left) && right - left < 1) {
      cells.back().column.Merge(c.columns[i]);
      cells.back().right = std::max(cells.back().right, right);
      continue;
    }
    cells.push_back({left, right, c.columns[i]});
  }
  // All cells go into one outer path, one inner path and one median path per loss colour, so the
  // SVG holds at most six such paths however many columns there are.
  std::string outer, inner, medians[4];
  const char* colours[4] = {LossColour(0), LossColour(0.01), LossColour(0.1), LossColour(1)};
  for (const Cell& cell : cells) {
    const ChartColumn& column = cell.column;
    // Bars are 1 to 9 pixels wide and centred in their cell: a cell 20 pixels wide gets a 9-pixel
    // bar starting 5.5 pixels in.
    const double width = std::max(1.0, std::min(cell.right - cell.left, 9.0));
    const double x = (cell.left + cell.right) / 2 - width / 2;
    // Percentiles come from the column's spread, bounded by its least and greatest round trip.
    const auto q = [&](int percent) {
      return column.spread.Quantile(percent, 100, column.minMs, column.maxMs);
    };
    // Each band reaches 0.6 pixel beyond its ends, so a column whose least and greatest are equal
    // still shows 1.2 pixels.
    outer += Printf("M%.1f %.1fh%.1fV%.1fh-%.1fz", x, y(column.maxMs) - 0.6, width,
                    y(column.minMs) + 0.6, width);
    inner += Printf("M%.1f %.1fh%.1fV%.1fh-%.1fz", x, y(q(75)) - 0.6, width, y(q(25)) + 0.6, width);
    // The denominator is at least 1, as columns without answers were skipped; 1 unanswered and 19
    // answered give 0.05.
    const double lost = static_cast<double>(column.unanswered) /
                        static_cast<double>(column.unanswered + column.answered);
    const char* colour = LossColour(lost);
    // Finds the bucket by pointer identity against colours, which holds one representative value
    // per LossColour branch, in the same order.
    const int which = static_cast<int>(std::find(colours, colours + 4, colour) - colours);
    medians[which] += Printf("M%.1f %.1fh%.1f", x, y(q(50)), width);
  }
  out += "<path fill=\"" + std::string(kOuterBand) + "\" d=\"" + outer + "\"/>\n";
  out += "<path fill=\"" + std::string(kInnerBand) + "\" d=\"" + inner + "\"/>\n";
  for (int i = 0; i < 4; ++i) {
    if (medians[i].empty()) continue;
    out += "<path fill=\"none\" stroke=\"" + std::string(colours[i]) +
           "\" stroke-width=\"2.4\" stroke-linecap=\"round\" d=\"" + medians[i] + "\"/>\n";
  }
  // Frame and millisecond axis.
  out += Printf(
      "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" stroke=\"#888888\"/>\n",
      kLeft, top, kWidth, kPanel);
  // A tick and a label at every multiple of step, from 0 up to and including the ceiling.
  for (std::uint32_t ms = 0; ms <= ceiling; ms += step) {
    out += Printf(
        "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\" font-size=\"10\">%u</text>"
        "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#888888\"/>\n",
        kLeft - 6, y(ms) + 3.5, ms, kLeft - 4, y(ms), kLeft, y(ms));
  }
}

}  // namespace

// One flag per pixel column. Only the axis bounds are kept, so Add can rebuild the axis the charts
// use for these series.
IncidentDigest::IncidentDigest(const std::vector<Series>& series) : marked_(kWidth) {
  const Axis axis(series);
  axisStart_ = axis.Start();
  axisEnd_ = axis.End();
}

IncidentDigest::IncidentDigest(const std::vector<Series>& series,
                               const std::vector<Incident>& incidents)
    : IncidentDigest(series) {
  for (const Incident& incident : incidents) Add(incident);
}

// Each incident marks the pixel columns from the middle of its start second to the middle of its
// end second, inclusive. longest_ gets its length as key, first_ keeps only the first kListed in
// the order added, and count_ counts them all.
void IncidentDigest::Add(const Incident& incident) {
  const Axis axis(axisStart_, axisEnd_);
  for (int px = axis.Pixel(static_cast<double>(incident.start) + 0.5);
       px <= axis.Pixel(static_cast<double>(incident.end) + 0.5); ++px) {
    marked_[px] = true;
  }
  longest_.Add(incident.end - incident.start, incident);
  if (first_.size() < kListed) first_.push_back(incident);
  ++count_;
}

std::string RenderSeriesSvg(const std::vector<Series>& series, const IncidentDigest& incidents) {
  const Axis axis(series);
  const int n = static_cast<int>(series.size());
  // n panels with a gap between each pair: two series give 50 + 2 * 164 - 34 = 344. The 84 pixels
  // below hold the time axis and the legend.
  const int plotsBottom = kTop + n * (kPanel + kPanelGap) - kPanelGap;
  const int height = plotsBottom + 84;
  std::string out = Printf(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
      "viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"12\">\n"
      "<rect width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n",
      kTotalWidth, height, kTotalWidth, height, kTotalWidth, height);
  for (int i = 0; i < n; ++i) Panel(out, series[i], axis, kTop + i * (kPanel + kPanelGap));

  // Incidents across all panels, numbered as in the tables when there are few.
  const std::vector<bool>& marked = incidents.Marked();
  // Each run of marked pixel columns becomes one dashed box, 1.5 pixels wider on each side and
  // reaching 4 pixels beyond the panels' top and bottom.
  for (int px = 0; px < kWidth;) {
    if (!marked[px]) {
      ++px;
      continue;
    }
    int end = px;
    while (end < kWidth && marked[end]) ++end;
    out += Printf(
        "<rect x=\"%.1f\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" stroke=\"%s\" "
        "stroke-dasharray=\"4 3\"/>\n",
        kLeft + px - 1.5, kTop - 4, end - px + 3, plotsBottom - kTop + 8, kIncidentMark);
    px = end;
  }
  // Numbers are drawn only when there are at most 30 incidents, and only for those in First().
  // They count from 1, as in the time-ordered table.
  if (incidents.Count() <= 30) {
    const std::vector<Incident>& first = incidents.First();
    for (std::size_t i = 0; i < first.size(); ++i) {
      // The middle between the start of the first second and the end of the last: start 10 and end
      // 13 give 12.0.
      const double x = axis.X((static_cast<double>(first[i].start + first[i].end) + 1) / 2);
      out +=
          Printf("<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\" font-size=\"11\">%zu</text>\n",
                 x, kTop - 30, i + 1);
    }
  }

  // The time axis under the last panel.
  const std::int64_t span = axis.End() - axis.Start();
  const std::int64_t step = svg::TimeStep(span);
  // The first tick is the first multiple of step at or after the start: start 3725 with step 600
  // gives 4200.
  for (std::int64_t t = (axis.Start() + step - 1) / step * step; t <= axis.End(); t += step) {
    const Stamp s = FromSeconds(t);
    // Dates when ticks are a day or more apart, seconds when they are under a minute apart, hours
    // and minutes otherwise. Over a span of a day or more, finer ticks get the month and day in
    // front.
    std::string label = step >= 86400 ? Printf("%04d/%02d/%02d", s.year, s.month, s.day)
                        : step < 60   ? Printf("%02d:%02d:%02d", s.hour, s.minute, s.second)
                                      : Printf("%02d:%02d", s.hour, s.minute);
    if (step < 86400 && span >= 86400) label = Printf("%02d/%02d ", s.month, s.day) + label;
    const double x = axis.X(static_cast<double>(t));
    out += Printf(
        "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#888888\"/>"
        "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%s</text>\n",
        x, plotsBottom, x, plotsBottom + 5, x, plotsBottom + 18, label.c_str());
  }
  // Legend.
  const int legend = plotsBottom + 44;
  struct Key {
    const char* colour;
    const char* words;
  } keys[] = {{kInnerBand, "round trip, 25th to 75th percentile"},
              {kOuterBand, "least to greatest"},
              {kOutageRed, "outage"},
              {kGapGrey, "no requests"},
              {LossColour(0), "median, none lost"},
              {LossColour(0.01), "under 5 % lost"},
              {LossColour(0.1), "under 20 %"},
              {LossColour(1), "20 % and more"}};
  double x = kLeft;
  int row = 0;
  for (const Key& key : keys) {
    // The fifth key, the first median colour, starts a second row 16 pixels lower.
    if (&key == keys + 4) {
      x = kLeft;
      row = 16;
    }
    out += Printf(
        "<rect x=\"%.0f\" y=\"%d\" width=\"12\" height=\"10\" fill=\"%s\"/>"
        "<text x=\"%.0f\" y=\"%d\" font-size=\"11\">%s</text>\n",
        x, legend - 9 + row, key.colour, x + 15, legend + row, key.words);
    // Advances by the 12-pixel swatch and its 3-pixel gap, about 6.2 pixels per character of text,
    // and 12 pixels of space.
    x += 15 + 6.2 * static_cast<double>(std::string_view(key.words).size()) + 12;
  }
  // One pixel column's time is the span divided by the plot width, at least one second.
  out += Printf(
      "<text x=\"%d\" y=\"%d\" font-size=\"11\" fill=\"#444444\">dashed: incidents, across all "
      "series; local time of the logs, one pixel column = %s</text>\n",
      kLeft, legend + 32, FormatSpan(std::max<std::int64_t>(1, span / kWidth)).c_str());
  out += "</svg>\n";
  return out;
}

std::string RenderHtml(const std::vector<Series>& series, const IncidentDigest& incidents,
                       const std::vector<Source>& sources, const Provenance& provenance) {
  // Several series get the incident tables; a single series gets its own outage table instead.
  const bool several = series.size() > 1;
  std::string names;
  for (const Series& s : series) names += (names.empty() ? "" : ", ") + s.label;
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>vakto-report: " +
      Escape(names) +
      "</title>\n<style>\n"
      "@page { margin: 12mm; }\n"
      "body { font-family: sans-serif; font-size: 10pt; color: #222; max-width: 60em; "
      "margin: 1em auto; padding: 0 1em; }\n"
      "h1 { font-size: 16pt; } h2 { font-size: 12.5pt; margin-top: 1.4em; "
      "break-after: avoid; page-break-after: avoid; }\n"
      "table { border-collapse: collapse; margin: 0.4em 0; }\n"
      "th, td { padding: 2px 7px; border-bottom: 1px solid #ddd; text-align: left; "
      "vertical-align: top; }\n"
      "td.n { text-align: right; font-variant-numeric: tabular-nums; }\n"
      "tr, figure, .keep { break-inside: avoid; page-break-inside: avoid; }\n"
      "figure { margin: 0.5em 0; } svg { width: 100%; height: auto; display: block; }\n"
      ".hash { font-family: monospace; font-size: 8pt; }\n"
      ".note { color: #555; }\n"
      "td { white-space: nowrap; } td.name { white-space: normal; word-break: break-all; }\n"
      "@media print { body { max-width: none; margin: 0; padding: 0; } "
      // However many series, the charts fit one page of A4 or Letter, narrower if need be.
      "figure svg { max-height: 235mm; } }\n"
      "</style>\n</head>\n<body>\n";
  out += "<h1>What the logs say: " + Escape(names) + "</h1>\n";

  // Where: incidents or outages.
  if (several) {
    out += Printf("<h2>Incidents: %llu</h2>\n", Ull(incidents.Count()));
    out +=
        "<p class=\"note\">An outage is a run of requests that did not reach the target "
        "(unanswered, or answered from another address than the one that answered most in "
        "that log); it lies between the lines around it that reached the target. Outages "
        "that overlap across the series make one incident. <b>silent</b>: the series with an "
        "outage in it; <b>answering</b>: the series that reached the target from before it to "
        "after it; <b>unknown</b>: the rest. <b>where</b> is said over the series that are not "
        "unknown, nearest target first. \"-\": where a log starts or ends.</p>\n";
    // Series indices as escaped names, or "none" for an empty list.
    const auto labels = [&](const std::vector<std::size_t>& which) {
      std::string text;
      for (std::size_t s : which) text += (text.empty() ? "" : ", ") + series[s].label;
      return Escape(text.empty() ? "none" : text);
    };
    // Each row with its number in time order.
    const auto table = [&](const std::vector<std::pair<std::uint64_t, Incident>>& rows,
                           const char* heading) {
      if (rows.empty()) return;
      out += Printf("<h3>%s</h3>\n<table>\n", heading);
      out +=
          "<tr><th>#</th><th>after</th><th>before</th><th>lasted</th><th>where</th>"
          "<th>silent</th><th>answering</th><th>unknown</th></tr>\n";
      // Rows carry 0-based numbers, shown from 1.
      for (const auto& [number, i] : rows) {
        out += Printf("<tr><td class=\"n\">%llu</td>", Ull(number + 1)) + "<td>" +
               StampOrDash(i.after) + "</td><td>" + StampOrDash(i.before) + "</td><td>" +
               FormatSpan(i.end - i.start) + "</td><td><b>" + Escape(i.where) + "</b></td><td>" +
               labels(i.silent) + "</td><td>" + labels(i.answering) + "</td><td>" +
               labels(i.unknown) + "</td></tr>\n";
      }
      out += "</table>\n";
      // Printed under each table that is drawn, so with more than kListed incidents it appears
      // twice.
      if (incidents.Count() > kListed) {
        out += Printf("<p class=\"note\">and %llu more (--json lists all)</p>\n",
                      Ull(incidents.Count() - kListed));
      }
    };
    std::vector<std::pair<std::uint64_t, Incident>> inTime;
    // Numbered by position in First(), which keeps the incidents in the order they were added.
    for (const Incident& incident : incidents.First()) inTime.emplace_back(inTime.size(), incident);
    // With a single incident this table would only repeat the time-ordered one.
    if (incidents.Count() > 1) table(incidents.Longest(), "The longest first");
    table(inTime, "In time order");
  } else {
    const OutageList<Silence>& outages = series[0].evidence.outages;
    out += Printf("<h2>Outages: %llu</h2>\n", Ull(outages.Count()));
    out +=
        "<p class=\"note\">An outage is a run of requests that did not reach the target "
        "(unanswered, or answered from another address than the one that answered most); a "
        "\"Failed to get response.\" line has no time of its own, so an outage lies between "
        "the lines around it that reached the target. \"-\": where the log starts or "
        "ends.</p>\n";
    if (!outages.Empty()) {
      out += "<table>\n<tr><th>requests</th><th>after</th><th>before</th></tr>\n";
      // The note below counts the outages beyond kListed.
      for (const Silence& o : outages.Longest()) {
        out += Printf("<tr><td class=\"n\">%llu</td><td>", Ull(o.requests)) + StampOrDash(o.after) +
               "</td><td>" + StampOrDash(o.before) + "</td></tr>\n";
      }
      out += "</table>\n";
      if (outages.Count() > kListed) {
        out += Printf("<p class=\"note\">and %llu more, shorter (--json lists all)</p>\n",
                      Ull(outages.Count() - kListed));
      }
    }
  }

  out +=
      "<h2>Figures</h2>\n<table class=\"keep\">\n<tr><th>series</th><th>first</th>"
      "<th>last</th><th>requests</th><th>unanswered</th><th>loss</th><th>median</th>"
      "<th>p99</th><th>target</th><th>unreadable</th></tr>\n";
  for (const Series& s : series) {
    const Figures& f = s.figures;
    // The pointer to member picks median or p99; without round trips the cell shows "-".
    const auto ms = [&](std::uint32_t RoundTrip::*field) {
      return f.rtt ? std::to_string((*f.rtt).*field) + " ms" : std::string("-");
    };
    out += "<tr><td>" + Escape(s.label) + "</td><td>" + StampOrDash(f.first) + "</td><td>" +
           StampOrDash(f.last) + "</td>" +
           Printf("<td class=\"n\">%llu</td><td class=\"n\">%llu</td><td class=\"n\">%.2f %%</td>",
                  Ull(f.requests), Ull(f.unanswered), f.LossPercent()) +
           "<td class=\"n\">" + ms(&RoundTrip::median) + "</td><td class=\"n\">" +
           ms(&RoundTrip::p99) + "</td><td>" +
           (s.evidence.target ? FormatAddress(*s.evidence.target) : std::string("none")) +
           Printf("</td><td class=\"n\">%llu</td></tr>\n", Ull(f.unreadableLines));
  }
  out += "</table>\n";

  out += "<h2>Charts</h2>\n<figure>\n" + RenderSeriesSvg(series, incidents) + "</figure>\n";

  out +=
      "<h2>Sources</h2>\n<table class=\"keep\">\n<tr><th>log</th><th>bytes</th>"
      "<th>lines</th><th>SHA-256</th></tr>\n";
  for (const Source& source : sources) {
    // A source named "-" was read from standard input.
    out += "<tr><td class=\"name\">" +
           Escape(source.name == "-" ? "(standard input)" : source.name) +
           Printf("</td><td class=\"n\">%llu</td><td class=\"n\">%llu</td>", Ull(source.bytes),
                  Ull(source.lines)) +
           "<td class=\"hash\">" + source.sha256 + "</td></tr>\n";
  }
  // The provenance texts are escaped like the series labels.
  out += "</table>\n<p class=\"note\">Made by " + Escape(provenance.program) + " at " +
         Escape(provenance.made) + ". Times are " + Escape(provenance.zone) + ".</p>\n";
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace report
