// The accumulator: logs given as lines, the figures they must give.
#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/figures.h"

namespace {

using report::Figures;

// An answered line sent at 2026/12/11-14:00:00 plus `second` seconds.
std::string Answer(unsigned ms, int second, int ttl = 64, const char* from = "127.0.0.1") {
  // Only `second` values below 3600 give a valid stamp, since the minute field is `second / 60`
  // within hour 14; for example, 65 gives 14:01:05.
  char line[128];
  std::snprintf(line, sizeof line,
                "Reply from %s: byte=32 time:%ums TTL:%d at 2026/12/11-14:%02d:%02d", from, ms, ttl,
                second / 60, second % 60);
  return line;
}
const std::string kFail = "Failed to get response.";

// Feeds every line, readable or not, through ReadLine into one Accumulator and takes the figures
// only after the last line.
Figures Read(const std::vector<std::string>& lines) {
  report::Accumulator accumulator;
  for (const std::string& line : lines) accumulator.Add(report::ReadLine(line));
  return accumulator.Result();
}

// Gives the same stamp text that Answer writes, so expected stamps can be compared as strings.
std::string At(int second) {
  char text[32];
  std::snprintf(text, sizeof text, "2026/12/11-14:%02d:%02d", second / 60, second % 60);
  return text;
}

// Prints "none" for an absent stamp, so outage ends can sit in the case tables as text.
std::string Show(const std::optional<report::Stamp>& stamp) {
  return stamp ? report::Format(*stamp) : "none";
}

TEST(FiguresTest, EmptyLogHasNoFigures) {
  const Figures f = Read({});
  EXPECT_EQ(f.requests, 0u);
  EXPECT_EQ(f.LossPercent(), 0.0);
  EXPECT_FALSE(f.first);
  EXPECT_FALSE(f.rtt);
  EXPECT_TRUE(f.outages.Empty());
  EXPECT_EQ(f.SpanSeconds(), 0);
}

// With no answered line there is no first stamp and no round-trip figures, and the single outage
// has neither an answer before it nor one after it.
TEST(FiguresTest, LogWithoutAnyAnswerIsOneOutageWithoutEnds) {
  const Figures f = Read({kFail, kFail, kFail});
  EXPECT_EQ(f.requests, 3u);
  EXPECT_EQ(f.unanswered, 3u);
  EXPECT_EQ(f.LossPercent(), 100.0);
  EXPECT_FALSE(f.first);
  EXPECT_FALSE(f.rtt);
  ASSERT_EQ(f.outages.Count(), 1u);
  EXPECT_EQ(f.outages.All()[0].requests, 3u);
  EXPECT_FALSE(f.outages.All()[0].after);
  EXPECT_FALSE(f.outages.All()[0].before);
}

// Holds one round-trip case: the answered times in log order, the expected nearest-rank figures,
// and the jitter, which is empty when there is only one answer.
struct RttCase {
  const char* name;
  std::vector<unsigned> times;  // one answered line each, in this order
  unsigned min, median, p95, p99, max;
  double mean;
  std::optional<double> jitter;
};

// For {5, 1, 3}, sorted to 1 3 5, the median rank is ceil(0.5 × 3) = 2, giving 3, and the p95 rank
// is ceil(2.85) = 3, giving 5. For {4, 8} the median rank is ceil(1) = 1, giving 4. Jitter is the
// mean absolute step between consecutive answers in log order: (4 + 2) / 2 = 3.
TEST(FiguresTest, RoundTripFiguresAreNearestRank) {
  std::vector<unsigned> hundred(100);
  for (unsigned i = 0; i < 100; ++i) hundred[i] = i + 1;
  // A fixed seed keeps the shuffled order, and so the jitter worked out below, the same on every
  // run.
  std::shuffle(hundred.begin(), hundred.end(), std::mt19937(7));
  double hundredJitter = 0;
  for (std::size_t i = 1; i < hundred.size(); ++i) {
    hundredJitter += std::abs(static_cast<double>(hundred[i]) - hundred[i - 1]);
  }
  hundredJitter /= 99;
  // In the twenty-value case, p95 has rank ceil(19) = 19, giving 1, and p99 has rank ceil(19.8) =
  // 20, giving 900. Jitter is 899 / 19 because only the last of the 19 steps is nonzero.
  const RttCase cases[] = {
      {"one answer, no jitter", {7}, 7, 7, 7, 7, 7, 7, std::nullopt},
      {"three: rank ceil(1.5) is 2", {5, 1, 3}, 1, 3, 5, 5, 5, 3, 3},
      {"two: the median is the lower", {4, 8}, 4, 4, 8, 8, 8, 6, 4},
      {"1 to 100 shuffled", hundred, 1, 50, 95, 99, 100, 50.5, hundredJitter},
      {"beyond the direct counts",
       {70000, 3, 100000},
       3,
       70000,
       100000,
       100000,
       100000,
       170003.0 / 3,
       (69997.0 + 99997.0) / 2},
      {"twenty, one slow",
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 900},
       1,
       1,
       1,
       900,
       900,
       919.0 / 20,
       899.0 / 19},
  };
  for (const RttCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    // Taking `i % 3600` keeps every stamp inside the hour that Answer can write.
    for (std::size_t i = 0; i < c.times.size(); ++i) lines.push_back(Answer(c.times[i], i % 3600));
    const Figures f = Read(lines);
    ASSERT_TRUE(f.rtt);
    EXPECT_EQ(f.rtt->min, c.min);
    EXPECT_EQ(f.rtt->median, c.median);
    EXPECT_EQ(f.rtt->p95, c.p95);
    EXPECT_EQ(f.rtt->p99, c.p99);
    EXPECT_EQ(f.rtt->max, c.max);
    EXPECT_DOUBLE_EQ(f.rtt->mean, c.mean);
    ASSERT_EQ(f.rtt->jitter.has_value(), c.jitter.has_value());
    if (c.jitter) {
      EXPECT_DOUBLE_EQ(*f.rtt->jitter, *c.jitter);
    }
  }
}

// Unanswered lines do not break the jitter pairs: the steps are 10→20 and 20→20, so the jitter is
// (10 + 0) / 2 = 5.
TEST(FiguresTest, JitterSpansTheUnansweredBetweenAnswers) {
  const Figures f = Read({Answer(10, 0), kFail, kFail, Answer(20, 11), Answer(20, 12)});
  ASSERT_TRUE(f.rtt && f.rtt->jitter);
  EXPECT_DOUBLE_EQ(*f.rtt->jitter, 5.0);
}

struct OutageCase {
  const char* name;
  std::vector<std::string> lines;
  // Each expected outage is its count of unanswered requests, the stamp of the answer before it,
  // and the stamp of the answer after it.
  std::vector<std::tuple<std::uint64_t, std::string, std::string>> outages;  // "none": no stamp
};

TEST(FiguresTest, OutagesAreMaximalRunsBetweenTheirAnsweredLines) {
  const OutageCase cases[] = {
      {"none", {Answer(1, 0), Answer(1, 1)}, {}},
      {"at the start", {kFail, kFail, Answer(1, 10)}, {{2, "none", At(10)}}},
      {"at the end", {Answer(1, 0), kFail}, {{1, At(0), "none"}}},
      {"in the middle, two of them",
       {Answer(1, 0), kFail, Answer(1, 6), Answer(1, 7), kFail, kFail, kFail, Answer(1, 23)},
       {{1, At(0), At(6)}, {3, At(7), At(23)}}},
      {"an unreadable line does not end a run",
       {Answer(1, 0), kFail, "garbage", kFail, Answer(1, 11)},
       {{2, At(0), At(11)}}},
      {"every kind",
       {kFail, Answer(1, 5), kFail, Answer(1, 11), kFail, kFail},
       {{1, "none", At(5)}, {1, At(5), At(11)}, {2, At(11), "none"}}},
  };
  for (const OutageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Figures f = Read(c.lines);
    ASSERT_EQ(f.outages.Count(), c.outages.size());
    for (std::size_t i = 0; i < c.outages.size(); ++i) {
      EXPECT_EQ(f.outages.All()[i].requests, std::get<0>(c.outages[i])) << i;
      EXPECT_EQ(Show(f.outages.All()[i].after), std::get<1>(c.outages[i])) << i;
      EXPECT_EQ(Show(f.outages.All()[i].before), std::get<2>(c.outages[i])) << i;
    }
  }
}

// "garbage" and the empty line count as unreadable, not as requests, so there are 6 requests: 5
// answered and 1 failed. The span is 65 − 5 = 60 s. The failed line leaves the TTL sequence alone,
// so the changes are 64→250 at 17 and 250→63 at 18.
TEST(FiguresTest, CountsPeriodAddressesAndTtlChanges) {
  const Figures f = Read({
      "garbage",
      Answer(1, 5, 64),
      Answer(1, 6, 64),
      kFail,
      Answer(3, 17, 250, "192.0.2.1"),  // a router's error answer
      Answer(1, 18, 63),
      "",
      Answer(1, 65, 63),
  });
  EXPECT_EQ(f.requests, 6u);
  EXPECT_EQ(f.answered, 5u);
  EXPECT_EQ(f.unanswered, 1u);
  EXPECT_DOUBLE_EQ(f.LossPercent(), 100.0 / 6);
  EXPECT_EQ(f.unreadableLines, 2u);
  EXPECT_EQ(Show(f.first), At(5));
  EXPECT_EQ(Show(f.last), At(65));
  EXPECT_EQ(f.SpanSeconds(), 60);
  std::map<std::string, std::uint64_t> byAddress;
  for (const auto& [address, count] : f.byAddress)
    byAddress[report::FormatAddress(address)] = count;
  EXPECT_EQ(byAddress, (std::map<std::string, std::uint64_t>{{"127.0.0.1", 4}, {"192.0.2.1", 1}}));
  EXPECT_EQ(f.ttls, (std::map<std::uint8_t, std::uint64_t>{{63, 2}, {64, 2}, {250, 1}}));
  ASSERT_EQ(f.ttlChangeCount, 2u);
  ASSERT_EQ(f.ttlChanges.size(), 2u);
  EXPECT_EQ(report::Format(f.ttlChanges[0].at), At(17));
  EXPECT_EQ(f.ttlChanges[0].from, 64);
  EXPECT_EQ(f.ttlChanges[0].to, 250);
  EXPECT_EQ(report::Format(f.ttlChanges[1].at), At(18));
  EXPECT_EQ(f.ttlChanges[1].to, 63);
}

TEST(FiguresTest, KeepsTheFirstTtlChangesAndCountsTheRest) {
  std::vector<std::string> lines;
  const int changes = static_cast<int>(report::kKeptTtlChanges) + 50;
  // The TTL alternates between 60 and 61, so each of the `changes + 1` lines after the first is
  // one change, and only kKeptTtlChanges of them are kept.
  for (int i = 0; i <= changes; ++i) lines.push_back(Answer(1, i % 3600, 60 + i % 2));
  const Figures f = Read(lines);
  EXPECT_EQ(f.ttlChangeCount, static_cast<std::uint64_t>(changes));
  EXPECT_EQ(f.ttlChanges.size(), report::kKeptTtlChanges);
}

}  // namespace
