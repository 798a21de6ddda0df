/*
 * Folds answered and unanswered requests into at most kChartColumns time columns. Add places each
 * answered time through Place, which may widen the columns and move the window through Rebuild. A
 * run of unanswered lines, which have no time of their own, is pending until the next answer,
 * which marks the columns between the two answers as an outage. Result copies only the columns in
 * use, from lo_ to hi_.
 */
#include "report/chart.h"

#include <algorithm>

namespace report {
namespace {

// Rounds toward minus infinity, so times before zero still fall in the right column. FloorDiv(-3,
// 2) gives q = -1, the remainder -1 is nonzero and the signs differ, so the result is -2.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

void ChartColumn::Merge(const ChartColumn& other) {
  minMs = std::min(minMs, other.minMs);
  maxMs = std::max(maxMs, other.maxMs);
  answered += other.answered;
  sumMs += other.sumMs;
  unanswered += other.unanswered;
  outage = outage || other.outage;
  spread.Merge(other.spread);
}

ChartAccumulator::ChartAccumulator(AxisClock axis) : slots_(kChartColumns), axis_(axis) {}

std::int64_t ChartAccumulator::ColumnOf(std::int64_t seconds) const {
  return FloorDiv(seconds, columnSeconds_);
}

void ChartAccumulator::Rebuild(std::int64_t columnSeconds, std::int64_t base) {
  std::vector<ChartColumn> slots(kChartColumns);
  std::int64_t lo = INT64_MAX, hi = INT64_MIN;
  for (std::int64_t c = lo_; c <= hi_; ++c) {
    // Each old column lands in the new column that holds its start. From width 1 to width 2,
    // columns 5 and 6 become columns 2 and 3.
    const std::int64_t to = FloorDiv(c * columnSeconds_, columnSeconds);
    slots[to - base].Merge(slots_[c - base_]);
    lo = std::min(lo, to);
    hi = std::max(hi, to);
  }
  slots_.swap(slots);
  columnSeconds_ = columnSeconds;
  base_ = base;
  lo_ = lo;
  hi_ = hi;
}

ChartColumn& ChartAccumulator::Place(std::int64_t seconds) {
  std::int64_t c = ColumnOf(seconds);
  // hi_ below lo_ means no column is in use yet, so the first time starts the window at slot 0.
  if (hi_ < lo_) {  // the first time stamp
    base_ = lo_ = hi_ = c;
    return slots_[0];
  }
  if (c < base_ || c >= base_ + kChartColumns) {
    // Widen the columns until the old range and the new time fit, then start the slots at
    // the lowest column in use.
    std::int64_t width = columnSeconds_;
    std::int64_t lo = std::min(lo_, c), hi = std::max(hi_, c);
    // Each doubling halves the range. lo 0 and hi 800 make 801 columns, and one doubling gives 0
    // to 400.
    while (hi - lo + 1 > kChartColumns) {
      width *= 2;
      lo = FloorDiv(lo, 2);
      hi = FloorDiv(hi, 2);
    }
    // If the range already fits, the width stays the same and only the window's start moves to lo.
    Rebuild(width, lo);
    // The column is looked up again because the width may have changed.
    c = ColumnOf(seconds);
  }
  lo_ = std::min(lo_, c);
  hi_ = std::max(hi_, c);
  return slots_[c - base_];
}

void ChartAccumulator::Add(const Request& request) {
  // Unanswered requests wait in pending_ until an answered one places them. Lines of other kinds
  // are ignored.
  if (request.kind == LineKind::kUnanswered) {
    ++pending_;
    ++unanswered_;
    return;
  }
  if (request.kind != LineKind::kAnswered) return;
  ++answered_;
  maxMs_ = std::max(maxMs_, request.timeMs);
  const std::int64_t t = axis_.At(request);
  ChartColumn& column = Place(t);
  column.minMs = std::min(column.minMs, request.timeMs);
  column.maxMs = std::max(column.maxMs, request.timeMs);
  ++column.answered;
  column.sumMs += request.timeMs;
  column.spread.Add(request.timeMs);
  if (pending_ == 0) {
    lastAnswered_ = t;
    return;
  }
  if (!lastAnswered_) {
    // Before any answer, the run counts as leading and marks no column.
    leading_ = pending_;
  } else {
    // Place(t) may have widened the columns, so both ends are looked up now. The run lies
    // between the two answered lines; a log that went back in time is marked all the same.
    const std::int64_t a = ColumnOf(std::min(*lastAnswered_, t));
    const std::int64_t b = ColumnOf(std::max(*lastAnswered_, t));
    for (std::int64_t c = a; c <= b; ++c) slots_[c - base_].outage = true;
    // The run's count goes to the column of the answer that ends it.
    slots_[ColumnOf(t) - base_].unanswered += pending_;
  }
  pending_ = 0;
  lastAnswered_ = t;
}

ChartData ChartAccumulator::Result() const {
  ChartData data;
  data.columnSeconds = columnSeconds_;
  data.answered = answered_;
  data.unanswered = unanswered_;
  data.maxMs = maxMs_;
  // With no answer at all, every pending request is leading and none is trailing.
  data.leadingUnanswered = lastAnswered_ ? leading_ : pending_;
  data.trailingUnanswered = lastAnswered_ ? pending_ : 0;
  if (hi_ >= lo_) {
    data.firstColumn = lo_;
    data.columns.assign(slots_.begin() + (lo_ - base_), slots_.begin() + (hi_ - base_) + 1);
  }
  return data;
}

}  // namespace report
