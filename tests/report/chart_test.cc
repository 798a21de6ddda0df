// The chart's accumulator: columns that keep each one's least and greatest time and the
// outages in their place, in fixed memory however long the log runs.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/chart.h"

namespace {

using report::ChartData;
using report::kChartColumns;

// Every Answer is timed from this start, so the first column of a one-second chart begins exactly
// here and columnOf below can turn a test second into a column index.
const std::int64_t kStart = report::Seconds({2026, 12, 11, 0, 0, 0});

// An answered request with the given round-trip time and TTL 64, sent `second` seconds after
// kStart.
report::Request Answer(std::uint32_t ms, std::int64_t second) {
  report::Request r;
  r.kind = report::LineKind::kAnswered;
  r.timeMs = ms;
  r.ttl = 64;
  r.sent = report::FromSeconds(kStart + second);
  return r;
}
// An unanswered request carries no send time here; the tests expect the chart to place it by the
// answers around it.
report::Request Fail() {
  report::Request r;
  r.kind = report::LineKind::kUnanswered;
  return r;
}

// Requests go in one by one in the given order, as lines of a log would, and Result is read once
// at the end.
ChartData Chart(const std::vector<report::Request>& requests) {
  report::ChartAccumulator chart;
  for (const report::Request& r : requests) chart.Add(r);
  return chart.Result();
}

// Answers span seconds 0 to 6, so seven one-second columns: column 0 holds the 4 and 9 ms answers.
// The first Fail comes before any answer and counts as leading; the last comes after the final
// answer and counts as trailing.
TEST(ChartTest, ShortLogGetsOneSecondColumns) {
  const ChartData c = Chart({Fail(), Answer(4, 0), Answer(9, 0), Answer(5, 1), Fail(), Fail(),
                             Answer(6, 5), Answer(7, 6), Fail()});
  EXPECT_EQ(c.columnSeconds, 1);
  EXPECT_EQ(c.firstColumn, kStart);
  ASSERT_EQ(c.columns.size(), 7u);
  EXPECT_EQ(c.columns[0].answered, 2u);
  EXPECT_EQ(c.columns[0].minMs, 4u);
  EXPECT_EQ(c.columns[0].maxMs, 9u);
  EXPECT_EQ(c.columns[2].answered, 0u);
  // The run of two lies between second 1 and second 5, and is counted where it ends.
  const bool outage[] = {false, true, true, true, true, true, false};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(c.columns[i].outage, outage[i]) << i;
  EXPECT_EQ(c.columns[5].unanswered, 2u);
  EXPECT_EQ(c.leadingUnanswered, 1u);
  EXPECT_EQ(c.trailingUnanswered, 1u);
  EXPECT_EQ(c.answered, 5u);
  EXPECT_EQ(c.unanswered, 4u);
  EXPECT_EQ(c.maxMs, 9u);
}

// With no answer there is no time to place a column, so every failure counts as leading and none
// as trailing.
TEST(ChartTest, NoAnswerGivesNoColumns) {
  const ChartData c = Chart({Fail(), Fail()});
  EXPECT_TRUE(c.columns.empty());
  EXPECT_EQ(c.leadingUnanswered, 2u);
  EXPECT_EQ(c.trailingUnanswered, 0u);
}

struct LongCase {
  const char* name;
  std::int64_t seconds;  // one request every `every` seconds for this long
  std::int64_t every;
};

TEST(ChartTest, LongLogsMergeColumnsAndKeepEveryFigure) {
  const LongCase cases[] = {
      {"just over one column each", kChartColumns + 1, 1},
      {"a day", 86400, 1},
      {"a year, a line a minute", 366 * 86400, 60},
  };
  for (const LongCase& lc : cases) {
    SCOPED_TRACE(lc.name);
    report::ChartAccumulator chart;
    std::uint64_t answered = 0;
    // One slow answer and one outage at known places, a third and two thirds of the way.
    const std::int64_t slowAt = lc.seconds / 3 / lc.every * lc.every;
    const std::int64_t outageAt = 2 * lc.seconds / 3 / lc.every * lc.every;
    for (std::int64_t t = 0; t < lc.seconds; t += lc.every) {
      if (t == outageAt) {
        chart.Add(Fail());
        continue;
      }
      // Ordinary times cycle through 10 to 16 ms, so the least time is the 10 ms of t = 0 and the
      // greatest is the one 900 ms answer.
      chart.Add(Answer(t == slowAt ? 900 : 10 + t % 7, t));
      ++answered;
    }
    const ChartData c = chart.Result();
    ASSERT_LE(c.columns.size(), static_cast<std::size_t>(kChartColumns));
    // If columns were merged wider than needed, fewer than half the allowed columns would be used;
    // this bound catches that.
    EXPECT_GT(c.columns.size(), static_cast<std::size_t>(kChartColumns / 2));
    // x & (x - 1) is zero only when x is a power of two, so column widths may only be doubled.
    EXPECT_EQ(c.columnSeconds & (c.columnSeconds - 1), 0) << c.columnSeconds;
    std::uint64_t sum = 0, outageColumns = 0;
    std::uint32_t least = UINT32_MAX, greatest = 0;
    for (const report::ChartColumn& column : c.columns) {
      sum += column.answered;
      least = std::min(least, column.minMs);
      greatest = std::max(greatest, column.maxMs);
      outageColumns += column.outage;
    }
    EXPECT_EQ(sum, answered);
    EXPECT_EQ(least, 10u);
    EXPECT_EQ(greatest, 900u);
    // Absolute seconds divided by the width give an absolute column number; subtracting
    // firstColumn gives the index. At width 1 this is simply t.
    const auto columnOf = [&](std::int64_t t) {
      return static_cast<std::size_t>((kStart + t) / c.columnSeconds - c.firstColumn);
    };
    EXPECT_EQ(c.columns[columnOf(slowAt)].maxMs, 900u);
    EXPECT_TRUE(c.columns[columnOf(outageAt)].outage);
    // As in the short log, the failure is counted in the column of the answer that ends its run.
    EXPECT_EQ(c.columns[columnOf(outageAt + lc.every)].unanswered, 1u);
    EXPECT_LE(outageColumns, 3u);  // the outage's own column and its neighbours at most
  }
}

// The second hundred answers are earlier than the first, so the chart must grow to the left until
// its first column starts at kStart, with the 30 ms answers at the front.
TEST(ChartTest, AnEarlierRunAppendedLaterWidensTheChartToTheLeft) {
  std::vector<report::Request> requests;
  for (int t = 0; t < 100; ++t) requests.push_back(Answer(20, 3000 + t));
  for (int t = 0; t < 100; ++t) requests.push_back(Answer(30, t));
  const ChartData c = Chart(requests);
  ASSERT_LE(c.columns.size(), static_cast<std::size_t>(kChartColumns));
  EXPECT_EQ(c.firstColumn * c.columnSeconds, kStart);
  EXPECT_EQ(c.columns.front().maxMs, 30u);
  EXPECT_EQ(c.columns.back().maxMs, 20u);
  std::uint64_t sum = 0;
  for (const report::ChartColumn& column : c.columns) sum += column.answered;
  EXPECT_EQ(sum, 200u);
}

}  // namespace
