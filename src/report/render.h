// The renderers: figures in, text out. Pure: no files, no streams; what may be long is handed
// out in pieces.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "report/chart.h"
#include "report/figures.h"
#include "report/incidents.h"
#include "report/log_line.h"

namespace report {

// The summary a person reads.
std::string RenderText(const Figures& figures);
// Takes a long output piece by piece, in order.
using Write = std::function<void(std::string_view)>;
// About how much a renderer gathers before it hands a piece on.
inline constexpr std::size_t kWritePiece = 64 * 1024;

// The summary as one JSON object on one line; the outages are listed only where the figures
// kept them all.
void RenderJson(const Figures& figures, const Write& write);
std::string RenderJson(const Figures& figures);
// Its members alone, without the braces: for an object that holds them and more.
void RenderJsonMembers(const Figures& figures, const Write& write);
// A number, and a stamp or null, as JSON writes them.
void AppendJsonNumber(std::string& out, std::int64_t value);
void AppendJsonNumber(std::string& out, std::uint64_t value);
void AppendJsonStamp(std::string& out, const std::optional<Stamp>& stamp);

// The CSV is written while the log is read, one row per request, so it needs no memory.
std::string CsvHeader();
// Appends the row of request number `sequence` (counted from 1; unreadable lines not counted).
void AppendCsvRow(std::string& out, std::uint64_t sequence, const Request& request);

// The chart, one self-contained SVG document.
std::string RenderSvg(const ChartData& chart, const Figures& figures);
// The same with the log's stretches without requests drawn grey.
std::string RenderSvg(const ChartData& chart, const Figures& figures, const std::vector<Gap>& gaps);

// "1 d 2 h 3 min 4 s", from the first unit that is not 0.
std::string FormatSpan(std::int64_t seconds);

}  // namespace report

namespace report::svg {
// The chart's geometry, in pixels: one time column per pixel column of the plot.
inline constexpr int kWidth = 920, kHeight = 400;
inline constexpr int kPlotLeft = 70, kPlotTop = 64, kPlotWidth = 800, kPlotHeight = 250;
static_assert(kPlotWidth == kChartColumns);

// 1, 2 or 5 times a power of ten, at least top / lines: a millisecond axis of at most that
// many grid lines above 0.
std::uint32_t MsStep(std::uint32_t top, std::uint32_t lines);
// A step for the time axis that gives at most eight marks, on round local times.
std::int64_t TimeStep(std::int64_t span);
inline constexpr const char* kAnswerColour = "#1f5fbf";  // a column's mean
inline constexpr const char* kRangeColour = "#a8c4ec";   // its least to greatest
inline constexpr const char* kOutageColour = "#d62728";
inline constexpr const char* kMiddleColour = "#7ea3d9";  // a column's 25th to 75th percentile
inline constexpr const char* kGapColour = "#a9a9a9";     // no requests: vakto was not running
}  // namespace report::svg
