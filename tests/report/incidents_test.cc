// The incident rules: several series, drawn one character a second, and what must be said of
// them.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/incidents.h"

namespace {

using report::Evidence;
using report::Incident;

const char* const kTarget = "192.0.2.10";
const char* const kRouter = "198.51.100.1";

std::string At(int second) {
  char text[32];
  std::snprintf(text, sizeof text, "2026/12/11-14:%02d:%02d", second / 60, second % 60);
  return text;
}

// One character a second from 14:00:00: '.' answered by the target, 'r' answered by a router
// in its place, 'x' a "Failed to get response." line, ' ' no request at all.
Evidence Series(const std::string& drawing) {
  report::EvidenceAccumulator accumulator;
  for (std::size_t second = 0; second < drawing.size(); ++second) {
    const char c = drawing[second];
    if (c == ' ') continue;
    if (c == 'x') {
      accumulator.Add(report::ReadLine("Failed to get response."));
      continue;
    }
    const std::string line = std::string("Reply from ") + (c == 'r' ? kRouter : kTarget) +
                             ": byte=32 time:3ms TTL:64 at " + At(static_cast<int>(second));
    const report::Request request = report::ReadLine(line);
    EXPECT_EQ(request.kind, report::LineKind::kAnswered) << line;
    accumulator.Add(request);
  }
  return accumulator.Result();
}

std::string Show(const std::optional<report::Stamp>& stamp) {
  return stamp ? report::Format(*stamp) : "null";
}

const std::vector<std::string> kLabels = {"gw", "router", "far"};

std::string Names(const std::vector<std::size_t>& series) {
  std::string text;
  for (std::size_t s : series) text += (text.empty() ? "" : " ") + kLabels[s];
  return text;
}

// An incident as a line: "after before | silent | answering | unknown | where".
std::string Show(const Incident& i) {
  return Show(i.after) + " " + Show(i.before) + " | " + Names(i.silent) + " | " +
         Names(i.answering) + " | " + Names(i.unknown) + " | " + i.where;
}

struct Case {
  const char* name;
  std::vector<std::string> series;  // gw, router, far
  std::vector<std::string> incidents;
};

TEST(IncidentsTest, SayWhereTheFaultLies) {
  const std::string t2 = At(2), t3 = At(3), t7 = At(7);
  const Case cases[] = {
      {"at home: all three silent",
       {"...xxxx....", "...xxxx....", "...xxxx...."},
       {t2 + " " + t7 + " | gw router far |  |  | at or before gw"}},
      {"between the gateway and the router",
       {"...........", "...xxxx....", "...xxxx...."},
       {t2 + " " + t7 + " | router far | gw |  | between gw and router"}},
      {"the far end only",
       {"...........", "...........", "...xxxx...."},
       {t2 + " " + t7 + " | far | gw router |  | between router and far"}},
      {"one in the middle only",
       {"...........", "...xxxx....", "..........."},
       {t2 + " " + t7 + " | router | gw far |  | only router"}},
      {"the first and the last, not the middle",
       {"...xxxx....", "...........", "...xxxx...."},
       {t2 + " " + t7 + " | gw far | router |  | only gw, far"}},
      {"a router answering in the target's place is an outage",
       {"...........", "...rrrr....", "...xxxx...."},
       {t2 + " " + t7 + " | router far | gw |  | between gw and router"}},
      {"a gateway log with no requests then is unknown",
       {"..          .", "...xxxx....", "...xxxx...."},
       {t2 + " " + t7 + " | router far |  | gw | at or before router"}},
      {"a log that does not cover the incident is unknown",
       {"     ......", "...xxxx....", "..........."},
       {t2 + " " + t7 + " | router | far | gw | only router"}},
      {"outages at a log's start and end",
       {"...........", "xxx........", "........xxx"},
       {"null " + t3 + " | router | gw far |  | only router",
        t7 + " null | far | gw router |  | between router and far"}},
      {"a short silence inside a long one is one incident",
       {"...........", ".....x.....", "..xxxxxxx.."},
       {At(1) + " " + At(9) + " | router far | gw |  | between gw and router"}},
      {"windows that only touch are two incidents",
       {"...........", ".x.........", "...x......."},
       {At(0) + " " + t2 + " | router | gw far |  | only router",
        t2 + " " + At(4) + " | far | gw router |  | between router and far"}},
      {"windows that overlap through a third are one",
       {"..x........", ".x.........", "...x......."},
       {At(0) + " " + At(4) + " | gw router far |  |  | at or before gw"}},
      {"nothing missed, nothing said", {"........", "........", "........"}, {}},
      {"a log with no answer at all",
       {"..........", "xxxxxxxxxx", "xxxxxxxxxx"},
       {"null null | router far | gw |  | between gw and router"}},
  };
  for (const Case& c : cases) {
    std::vector<Evidence> series;
    for (std::size_t s = 0; s < 3; ++s) series.push_back(Series(c.series[s]));
    std::vector<std::string> got;
    for (const Incident& i : report::FindIncidents(series, kLabels)) got.push_back(Show(i));
    EXPECT_EQ(got, c.incidents) << c.name;
  }
}

// Far more outages than the spools keep in memory, and a log whose clock went back: its second
// part repeats the times of its first, so each of its windows comes twice, out of log order.
TEST(IncidentsTest, ManyOutagesAndAClockSetBackComeInTimeOrder) {
  constexpr int kSeconds = 20000;
  const auto at = [](int second) {
    char text[32];
    std::snprintf(text, sizeof text, "2026/12/11-%02d:%02d:%02d", 8 + second / 3600,
                  second / 60 % 60, second % 60);
    return std::string(text);
  };
  const auto answer = [&](int second) {
    return report::ReadLine(std::string("Reply from ") + kTarget + ": byte=32 time:3ms TTL:64 at " +
                            at(second));
  };
  report::EvidenceAccumulator steady, flicker;
  for (int second = 0; second < kSeconds; ++second) steady.Add(answer(second));
  for (int pass = 0; pass < 2; ++pass) {
    for (int second = 0; second < kSeconds; second += 2) {
      if (second != 0) flicker.Add(report::ReadLine("Failed to get response."));
      flicker.Add(answer(second));
    }
  }
  const std::vector<Evidence> series = {steady.Result(), flicker.Result()};
  ASSERT_EQ(series[1].outages.Count(), 2u * (kSeconds / 2 - 1));
  std::vector<std::string> expected;
  for (int second = 0; second + 2 < kSeconds; second += 2) {
    expected.push_back(at(second) + " " + at(second + 2) +
                       " | router | gw |  | between gw and router");
  }
  std::vector<std::string> got;
  report::FindIncidents({&series[0], &series[1]}, {"gw", "router"},
                        [&](const Incident& i) { got.push_back(Show(i)); });
  EXPECT_EQ(got, expected);
}

TEST(IncidentsTest, OutagesAreRunsThatMissedTheMostAnsweringAddress) {
  // The router answered three times, the target eight: the router's lines are the outage,
  // together with the unanswered one beside them.
  const Evidence e = Series("..rrxr......");
  ASSERT_TRUE(e.target);
  EXPECT_EQ(report::FormatAddress(*e.target), kTarget);
  ASSERT_EQ(e.outages.Count(), 1u);
  EXPECT_EQ(e.outages.All()[0].requests, 4u);
  EXPECT_EQ(Show(e.outages.All()[0].after), At(1));
  EXPECT_EQ(Show(e.outages.All()[0].before), At(6));
  EXPECT_EQ(Show(e.firstReached), At(0));
  EXPECT_EQ(Show(e.lastReached), At(11));
  EXPECT_EQ(Show(e.first), At(0));
  // Without any answer there is no target, and the whole log is one outage without ends.
  const Evidence silent = Series("xxx");
  EXPECT_FALSE(silent.target);
  ASSERT_EQ(silent.outages.Count(), 1u);
  EXPECT_EQ(silent.outages.All()[0].requests, 3u);
  EXPECT_FALSE(silent.outages.All()[0].after || silent.outages.All()[0].before);
}

TEST(IncidentsTest, GapsAreStretchesTheirRequestsCannotExplain) {
  // A second a step: a stretch of 7 s with no request between is explained (a step plus the
  // wait for an answer, plus a second for the stamps), 8 s is not; each unanswered request
  // explains another 6 s.
  struct GapCase {
    const char* drawing;
    std::vector<std::string> gaps;  // "after before"
  } cases[] = {
      {"....      .....", {}},
      {"....       .....", {At(3) + " " + At(11)}},
      {"....x     x.....", {}},
      {"..........xxxxxxxxxx", {}},
      {".....        ...          ....", {At(4) + " " + At(13), At(15) + " " + At(26)}},
  };
  for (const GapCase& c : cases) {
    const Evidence e = Series(c.drawing);
    EXPECT_EQ(e.usualStepSeconds, 1) << c.drawing;
    std::vector<std::string> got;
    for (const report::Gap& gap : e.gaps) {
      got.push_back(report::Format(gap.after) + " " + report::Format(gap.before));
    }
    EXPECT_EQ(got, c.gaps) << "\"" << c.drawing << "\"";
  }
  // A log that steps a minute at a time has no gaps at that pace.
  report::EvidenceAccumulator slow;
  for (int minute = 0; minute < 5; ++minute) {
    slow.Add(report::ReadLine(std::string("Reply from ") + kTarget +
                              ": byte=32 time:3ms TTL:64 at " + At(minute * 60)));
  }
  EXPECT_EQ(slow.Result().usualStepSeconds, 60);
  EXPECT_TRUE(slow.Result().gaps.empty());
  // Nor one where every other request goes unanswered, a minute from answer to answer: each
  // request's share is (60 - 5) / 2 seconds.
  report::EvidenceAccumulator flicker;
  for (int minute = 0; minute < 5; ++minute) {
    flicker.Add(report::ReadLine(std::string("Reply from ") + kTarget +
                                 ": byte=32 time:3ms TTL:64 at " + At(minute * 60)));
    flicker.Add(report::ReadLine("Failed to get response."));
  }
  EXPECT_EQ(flicker.Result().usualStepSeconds, 27);
  EXPECT_TRUE(flicker.Result().gaps.empty());
}

TEST(IncidentsTest, WhereIsWordedOverTheSeriesThatAreKnown) {
  const std::vector<std::string> labels = {"a", "b", "c", "d"};
  struct WhereCase {
    std::vector<bool> silent, unknown;
    const char* where;
  } cases[] = {
      {{1, 1, 1, 1}, {0, 0, 0, 0}, "at or before a"},
      {{0, 1, 1, 1}, {0, 0, 0, 0}, "between a and b"},
      {{0, 0, 0, 1}, {0, 0, 0, 0}, "between c and d"},
      {{0, 1, 0, 1}, {0, 0, 0, 0}, "only b, d"},
      {{1, 0, 0, 0}, {0, 0, 0, 0}, "only a"},
      {{0, 0, 1, 1}, {0, 1, 0, 0}, "between a and c"},  // b unknown: skipped
      {{0, 0, 1, 1}, {1, 1, 0, 0}, "at or before c"},
      {{0, 1, 0, 1}, {0, 0, 1, 0}, "between a and b"},
  };
  for (const WhereCase& c : cases) EXPECT_EQ(report::Where(labels, c.silent, c.unknown), c.where);
}

}  // namespace
