// The chart's accumulator: requests in, at most kChartColumns time columns out, each with the
// least and greatest round-trip time in it and whether an outage covers it. One pass, fixed
// memory: columns span 2^k seconds, and when the log's time outgrows them, neighbours merge
// and k grows by one, as streaming chart tools do.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "report/instant.h"
#include "report/log_line.h"
#include "report/spread.h"

namespace report {

inline constexpr int kChartColumns = 800;  // one per pixel column of the plot

struct ChartColumn {
  std::uint32_t minMs = UINT32_MAX, maxMs = 0;
  std::uint64_t answered = 0, sumMs = 0;
  // Unanswered requests whose run ends in this column (their lines have no time of their own).
  std::uint64_t unanswered = 0;
  bool outage = false;  // some run of unanswered requests lies (partly) in this column
  Spread spread;        // the answered times, for the bands of the HTML report

  void Merge(const ChartColumn& other);
};

struct ChartData {
  std::int64_t columnSeconds = 1;        // a power of two
  std::int64_t firstColumn = 0;          // column i starts at (firstColumn + i) x columnSeconds
  std::vector<ChartColumn> columns;      // empty when nothing was answered
  std::uint64_t leadingUnanswered = 0;   // before the first answered line
  std::uint64_t trailingUnanswered = 0;  // after the last answered line
  std::uint64_t answered = 0, unanswered = 0;
  std::uint32_t maxMs = 0;
};

class ChartAccumulator {
 public:
  explicit ChartAccumulator(AxisClock axis = AxisClock());
  void Add(const Request& request);
  ChartData Result() const;

 private:
  ChartColumn& Place(std::int64_t seconds);
  std::int64_t ColumnOf(std::int64_t seconds) const;
  void Rebuild(std::int64_t columnSeconds, std::int64_t base);

  std::vector<ChartColumn> slots_;  // slot i is column base_ + i
  std::int64_t columnSeconds_ = 1, base_ = 0, lo_ = 0, hi_ = -1;
  std::optional<std::int64_t> lastAnswered_;
  AxisClock axis_;
  std::uint64_t pending_ = 0, leading_ = 0, answered_ = 0, unanswered_ = 0;
  std::uint32_t maxMs_ = 0;
};

}  // namespace report
