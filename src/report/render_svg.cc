#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "report/render.h"
#include "report/printf.h"

namespace report {
namespace {

using namespace svg;

unsigned long long Ull(std::uint64_t value) { return value; }

std::string TimeLabel(std::int64_t seconds, std::int64_t step, std::int64_t span) {
  const Stamp s = FromSeconds(seconds);
  if (step >= 86400) return Printf("%04d/%02d/%02d", s.year, s.month, s.day);
  std::string clock = step < 60 ? Printf("%02d:%02d:%02d", s.hour, s.minute, s.second)
                                : Printf("%02d:%02d", s.hour, s.minute);
  if (span >= 86400) clock = Printf("%02d/%02d ", s.month, s.day) + clock;
  return clock;
}

class Plot {
 public:
  Plot(const ChartData& chart, std::uint32_t top)
      : chart_(chart),
        top_(top),
        start_(chart.firstColumn * chart.columnSeconds),
        seconds_(static_cast<std::int64_t>(std::max<std::size_t>(1, chart.columns.size())) *
                 chart.columnSeconds) {}

  // A time stamp stands for the whole second it names, so a second's middle is where its
  // mark goes: with one-second columns, a point sits right on the tick of its own second.
  double X(double seconds) const {
    return kPlotLeft + (seconds + 0.5 - static_cast<double>(start_)) * kChartColumns / seconds_;
  }
  double ColumnX(std::size_t i) const {
    return X(static_cast<double>(start_) + (i + 0.5) * chart_.columnSeconds - 0.5);
  }
  double Y(double ms) const {
    return kPlotTop + kPlotHeight - std::min<double>(ms, top_) * kPlotHeight / top_;
  }
  std::int64_t Start() const { return start_; }
  std::int64_t Seconds() const { return seconds_; }

 private:
  const ChartData& chart_;
  std::uint32_t top_;
  std::int64_t start_, seconds_;
};

std::string Band(double left, double right, std::uint64_t unanswered, const char* where) {
  if (right - left < 3) {  // a short outage still shows
    const double middle = (left + right) / 2;
    left = middle - 1.5;
    right = middle + 1.5;
  }
  return Printf(
      "<g><title>%llu unanswered %s</title>"
      "<rect x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"%s\" fill-opacity=\"0.3\"/>"
      "<rect x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"6\" fill=\"%s\"/></g>\n",
      Ull(unanswered), unanswered == 1 ? "request" : where, left, kPlotTop, right - left,
      kPlotHeight, kOutageColour, left, kPlotTop, right - left, kOutageColour);
}

// The scale's top and its step: some room above the greatest time, so that its points stay
// clear of the outage marks. A few spikes far above the 99th percentile would squash everything
// else to the floor, so then the scale ends above the 99th percentile and the spikes are marked
// where they leave it.
std::uint32_t ScaleTop(const ChartData& chart, const Figures& f, std::uint32_t& step) {
  std::uint32_t highest = chart.maxMs;
  if (f.rtt && f.rtt->max > 2 * f.rtt->p99 + 10) highest = f.rtt->p99 + f.rtt->p99 / 2 + 5;
  highest = std::max<std::uint32_t>(1, highest + highest / 8 + 1);
  step = MsStep(highest, 8);
  return (highest + step - 1) / step * step;
}

// The document's start, the title with the period, and the summary line.
std::string Heading(const Figures& f) {
  std::string out = Printf(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
      "viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"12\">\n"
      "<rect width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n",
      kWidth, kHeight, kWidth, kHeight, kWidth, kHeight);
  const std::string period = f.first ? Format(*f.first) + " to " + Format(*f.last) + " (" +
                                           FormatSpan(f.SpanSeconds()) + ")"
                                     : std::string("no answered request, so no time");
  out += Printf(
      "<text x=\"%d\" y=\"22\" font-size=\"15\" font-weight=\"bold\">Round-trip time, %s</text>\n",
      kPlotLeft, period.c_str());
  std::string summary = Printf("%llu requests, %llu unanswered (%.2f %% loss) in %llu outage%s",
                               Ull(f.requests), Ull(f.unanswered), f.LossPercent(),
                               Ull(f.outages.Count()), f.outages.Count() == 1 ? "" : "s");
  if (f.rtt) {
    summary +=
        Printf("; median %u ms, p99 %u ms, max %u ms", f.rtt->median, f.rtt->p99, f.rtt->max);
  }
  out += Printf("<text x=\"%d\" y=\"42\" fill=\"#444444\">%s</text>\n", kPlotLeft, summary.c_str());
  return out;
}

// The grid, both axes with their labels, and the frame under the data, so that times of 0 ms
// stay in sight on the axis.
std::string Axes(const ChartData& chart, const Plot& plot, std::uint32_t top, std::uint32_t step,
                 bool withGaps) {
  const int bottom = kPlotTop + kPlotHeight, right = kPlotLeft + kPlotWidth;
  std::string out = "<g stroke=\"#dddddd\" stroke-width=\"1\">\n";
  std::string labels;
  for (std::uint32_t ms = 0; ms <= top; ms += step) {
    const double y = plot.Y(ms);
    out += Printf("<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\"/>\n", kPlotLeft, y, right, y);
    labels += Printf("<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%u</text>\n", kPlotLeft - 6,
                     y + 4, ms);
  }
  std::string timeLabels;
  if (!chart.columns.empty()) {
    const std::int64_t span = plot.Seconds();
    const std::int64_t timeStep = TimeStep(span);
    std::int64_t t = (plot.Start() + timeStep - 1) / timeStep * timeStep;
    for (; t <= plot.Start() + span; t += timeStep) {
      const double x = plot.X(static_cast<double>(t));
      out +=
          Printf("<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\"/>\n", x, kPlotTop, x, bottom);
      timeLabels += Printf("<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%s</text>\n", x,
                           bottom + 18, TimeLabel(t, timeStep, span).c_str());
    }
  }
  out += "</g>\n" + labels + timeLabels;
  out += Printf(
      "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\" transform=\"rotate(-90 %d %d)\">"
      "ms</text>\n",
      18, kPlotTop + kPlotHeight / 2, 18, kPlotTop + kPlotHeight / 2);
  out += Printf(
      "<text x=\"%d\" y=\"%d\" text-anchor=\"end\" fill=\"#444444\">local time of the "
      "log; one pixel column = %s%s</text>\n",
      right, bottom + 38, FormatSpan(chart.columnSeconds).c_str(),
      withGaps ? "; grey: no requests" : "");
  out += Printf(
      "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" "
      "stroke=\"#888888\"/>\n",
      kPlotLeft, kPlotTop, kPlotWidth, kPlotHeight);
  return out;
}

// Stretches without requests, grey under everything; those closer than a pixel as one.
std::string GreyStretches(const Plot& plot, const std::vector<Gap>& gaps) {
  const int right = kPlotLeft + kPlotWidth;
  std::string grey;
  double greyLeft = 0, greyRight = -2;
  const auto flushGrey = [&] {
    if (greyRight < greyLeft) return;
    const double width = std::max(1.0, greyRight - greyLeft);
    grey += Printf("<rect x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"%s\"/>\n",
                   greyLeft, kPlotTop, width, kPlotHeight, kGapColour);
  };
  for (const Gap& gap : gaps) {
    const double left = std::max<double>(kPlotLeft, plot.X(static_cast<double>(gap.from)));
    const double gapRight = std::min<double>(right, plot.X(static_cast<double>(gap.to)));
    if (left < greyRight + 1) {
      greyRight = std::max(greyRight, gapRight);
      continue;
    }
    flushGrey();
    greyLeft = left;
    greyRight = gapRight;
  }
  flushGrey();
  return grey;
}

// The answers' marks as path data: each pixel column from its least to its greatest round-trip
// time, its middle half, and its mean as a dot, joined to the next unless an outage or a gap
// lies between them; a mark at the top where a column goes beyond the scale.
struct AnswerMarks {
  double dot;  // the marks' width: few columns get bigger ones, so a short log reads as well
  std::string ranges, middles, line, dots, spikes;
};

AnswerMarks Answers(const ChartData& chart, const Plot& plot, std::uint32_t top) {
  const std::size_t n = chart.columns.size();
  AnswerMarks marks;
  marks.dot = n == 0 ? 2.5 : std::clamp(0.5 * kChartColumns / n, 2.5, 7.0);
  bool joined = false;
  for (std::size_t i = 0; i < n; ++i) {
    const ChartColumn& column = chart.columns[i];
    if (column.answered == 0) {
      joined = false;
      continue;
    }
    const double x = plot.ColumnX(i);
    marks.ranges += Printf("M%.1f %.1fV%.1f", x, plot.Y(column.maxMs), plot.Y(column.minMs));
    if (column.answered > 2) {  // the middle half, where it says more than the ends
      marks.middles += Printf("M%.1f %.1fV%.1f", x,
                              plot.Y(column.spread.Quantile(75, 100, column.minMs, column.maxMs)),
                              plot.Y(column.spread.Quantile(25, 100, column.minMs, column.maxMs)));
    }
    const double mean = static_cast<double>(column.sumMs) / static_cast<double>(column.answered);
    const double y = plot.Y(mean);
    marks.line += Printf("%c%.1f %.1f", joined && column.unanswered == 0 ? 'L' : 'M', x, y);
    marks.dots += Printf("M%.1f %.1fh0", x, y);
    if (column.maxMs > top) marks.spikes += Printf("M%.1f %dl-3 6h6z", x, kPlotTop + 7);
    joined = true;
  }
  return marks;
}

// Outages, in their place between the answered lines around them.
std::string OutageBands(const ChartData& chart, const Plot& plot) {
  const std::size_t n = chart.columns.size();
  const int right = kPlotLeft + kPlotWidth;
  std::string bands;
  if (n == 0) {
    if (chart.unanswered != 0) {
      bands += Band(kPlotLeft, right, chart.unanswered, "requests: nothing was answered");
    }
    return bands;
  }
  if (chart.leadingUnanswered != 0) {
    bands += Band(kPlotLeft, plot.ColumnX(0), chart.leadingUnanswered,
                  "requests before the first answer");
  }
  for (std::size_t i = 0; i < n;) {
    if (!chart.columns[i].outage) {
      ++i;
      continue;
    }
    std::size_t j = i;
    std::uint64_t unanswered = 0;
    for (; j < n && chart.columns[j].outage; ++j) unanswered += chart.columns[j].unanswered;
    bands += Band(plot.ColumnX(i), plot.ColumnX(j - 1), unanswered, "requests");
    i = j;
  }
  if (chart.trailingUnanswered != 0) {
    bands += Band(plot.ColumnX(n - 1), right, chart.trailingUnanswered,
                  "requests after the last answer");
  }
  return bands;
}

std::string Legend(const Figures& f, std::uint32_t top) {
  const int legend = kHeight - 18;
  std::string out = Printf(
      "<rect x=\"%d\" y=\"%d\" width=\"14\" height=\"10\" fill=\"%s\"/>"
      "<circle cx=\"%d\" cy=\"%d\" r=\"2.5\" fill=\"%s\"/>"
      "<text x=\"%d\" y=\"%d\">round-trip time: mean, middle half, and least to greatest, "
      "per pixel column</text>\n",
      kPlotLeft, legend - 9, kRangeColour, kPlotLeft + 7, legend - 4, kAnswerColour, kPlotLeft + 20,
      legend);
  out += Printf(
      "<rect x=\"%d\" y=\"%d\" width=\"14\" height=\"10\" fill=\"%s\" "
      "fill-opacity=\"0.3\"/><text x=\"%d\" y=\"%d\">outage: no answer, between the "
      "answered lines around it</text>\n",
      kPlotLeft + 430, legend - 9, kOutageColour, kPlotLeft + 450, legend);
  if (f.rtt && f.rtt->max > top) {
    out += Printf(
        "<text x=\"%d\" y=\"%d\" fill=\"#444444\">&#9650; beyond the scale, up to %u "
        "ms</text>\n",
        kPlotLeft, kPlotTop + kPlotHeight + 38, f.rtt->max);
  }
  return out;
}

}  // namespace

namespace svg {

std::uint32_t MsStep(std::uint32_t top, std::uint32_t lines) {
  std::uint32_t step = 1;
  for (;;) {
    for (std::uint32_t factor : {1u, 2u, 5u}) {
      if (step * factor * lines >= top) return step * factor;
    }
    step *= 10;
  }
}

std::int64_t TimeStep(std::int64_t span) {
  static const std::int64_t steps[] = {1,       2,       5,        10,      15,     30,     60,
                                       120,     300,     600,      900,     1800,   3600,   7200,
                                       10800,   21600,   43200,    86400,   172800, 604800, 1209600,
                                       2592000, 7776000, 15552000, 31536000};
  for (std::int64_t step : steps) {
    if (span / step <= 8) return step;
  }
  return span / 8 + 1;
}

}  // namespace svg

std::string RenderSvg(const ChartData& chart, const Figures& f) { return RenderSvg(chart, f, {}); }

std::string RenderSvg(const ChartData& chart, const Figures& f, const std::vector<Gap>& gaps) {
  std::uint32_t step = 0;
  const std::uint32_t top = ScaleTop(chart, f, step);
  const Plot plot(chart, top);
  const AnswerMarks marks = Answers(chart, plot, top);
  // Grey under everything, then the pale ranges, the outages over them, and the means on top.
  std::string out =
      Heading(f) + Axes(chart, plot, top, step, !gaps.empty()) + GreyStretches(plot, gaps);
  out +=
      Printf(
          "<path fill=\"none\" stroke=\"%s\" stroke-width=\"%.1f\" stroke-linecap=\"round\" d=\"",
          kRangeColour, marks.dot) +
      marks.ranges + "\"/>\n";
  if (!marks.middles.empty()) {
    out += Printf("<path fill=\"none\" stroke=\"%s\" stroke-width=\"%.1f\" d=\"", kMiddleColour,
                  marks.dot) +
           marks.middles + "\"/>\n";
  }
  out += OutageBands(chart, plot);
  out += Printf("<path fill=\"none\" stroke=\"%s\" stroke-width=\"1.2\" d=\"", kAnswerColour) +
         marks.line + "\"/>\n";
  out +=
      Printf(
          "<path fill=\"none\" stroke=\"%s\" stroke-width=\"%.1f\" stroke-linecap=\"round\" d=\"",
          kAnswerColour, marks.dot) +
      marks.dots + "\"/>\n";
  if (!marks.spikes.empty()) out += "<path fill=\"#444444\" d=\"" + marks.spikes + "\"/>\n";
  return out + Legend(f, top) + "</svg>\n";
}

}  // namespace report
