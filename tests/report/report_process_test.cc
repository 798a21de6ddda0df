// vakto-report as a program: its command line, its files and exit statuses, the chart as a
// renderer draws it, and logs written by real vakto runs in a network namespace of the test's.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "png.h"
#include "report/chart.h"
#include "report/render.h"
#include "report_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string isolationProblem;

// Runs a shell command line, for standard input from a file.
ToolRun Shell(const std::string& line) { return RunTool({"-c", line}, {"/bin/sh"}); }

std::string Answer(unsigned ms, int second) {
  char line[128];
  std::snprintf(line, sizeof line,
                "Reply from 127.0.0.1: byte=32 time:%ums TTL:64 at 2026/12/11-%02d:%02d:%02d\n", ms,
                14 + second / 3600, second / 60 % 60, second % 60);
  return line;
}
const std::string kFail = "Failed to get response.\n";

using ReportTest = ReportFolderTest;

using CommandLineTest = ReportTest;

TEST_F(CommandLineTest, HelpAndVersionFollowGnuConventions) {
  const ToolRun help = Report({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: vakto-report [OPTIONS] [LOG...]"), std::string::npos) << help.out;
  for (const char* option : {"--json", "--csv FILE", "--svg FILE", "--version"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  const ToolRun version = Report({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("vakto-report ") + VAKTO_VERSION + "\n");
}

TEST_F(CommandLineTest, UsageErrorsEndWithStatusOne) {
  const std::string log = Write("a.log", Answer(1, 0));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--bogus", log}, {log, "--csv"}, {"-q", log}, {"--help-me", log}}) {
    const ToolRun run = Report(args);
    EXPECT_EQ(run.status, 1) << args[0] << " " << args[1];
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
  }
}

TEST_F(CommandLineTest, FilesThatCannotBeReadOrWrittenEndWithStatusTwo) {
  const std::string log = Write("a.log", Answer(1, 0));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{log, Path("missing.log")}, Path("missing.log") + ": No such file or directory"},
      {{folder_.string()}, folder_.string() + ": Is a directory"},
      {{"--csv", Path("no/such/folder.csv"), log}, Path("no/such/folder.csv")},
      {{"--svg", Path("no/such/folder.svg"), log}, Path("no/such/folder.svg")},
  };
  for (const Case& c : cases) {
    const ToolRun run = Report(c.args);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_EQ(run.out, "") << c.message;
    EXPECT_EQ(run.err.rfind("vakto-report: " + c.message, 0), 0u) << run.err;
  }
}

TEST_F(CommandLineTest, LogsInTheOrderGivenMakeOneSequenceWithStandardInput) {
  // The outage runs from the end of the first log through standard input into the third.
  const std::string first = Write("1.log", Answer(1, 0) + kFail);
  const std::string piped = Write("2.log", kFail + kFail);
  const std::string third = Write("3.log", kFail + Answer(3, 20));
  const ToolRun run = Shell(std::string("exec ") + REPORT_BINARY + " --json " + first + " - " +
                            third + " <" + piped);
  ASSERT_EQ(run.status, 0) << run.err;
  const json j = json::parse(run.out);
  EXPECT_EQ(j["requests"], 6);
  EXPECT_EQ(j["outages"], json::parse(R"([{"requests":4,"after":"2026/12/11-14:00:00",
                                            "before":"2026/12/11-14:00:20"}])"));
  // No file at all reads standard input too.
  const ToolRun alone = Shell(std::string("exec ") + REPORT_BINARY + " --json <" + first);
  ASSERT_EQ(alone.status, 0);
  EXPECT_EQ(json::parse(alone.out)["requests"], 2);
}

TEST_F(CommandLineTest, UnreadableLinesAreNamedFirstFewAndNeverStopTheReport) {
  std::string text = Answer(1, 0);
  for (int i = 0; i < 8; ++i) text += "noise " + std::to_string(i) + "\n";
  text += std::string(3 << 20, 'x') + "\n";  // longer than the reader's buffer
  text += Answer(2, 1) + "Reply from 127.0.0.1: by";
  const std::string log = Write("noisy.log", text);
  const ToolRun run = Report({"--json", log});
  ASSERT_EQ(run.status, 0);
  const json j = json::parse(run.out);
  EXPECT_EQ(j["requests"], 2);
  EXPECT_EQ(j["unreadableLines"], 10);
  EXPECT_EQ(run.err, "vakto-report: " + log + ":2: not a report line: \"noise 0\"\n" +
                         "vakto-report: " + log + ":3: not a report line: \"noise 1\"\n" +
                         "vakto-report: " + log + ":4: not a report line: \"noise 2\"\n" +
                         "vakto-report: " + log + ":5: not a report line: \"noise 3\"\n" +
                         "vakto-report: " + log + ":6: not a report line: \"noise 4\"\n" +
                         "vakto-report: 10 unreadable lines in all, the first 5 named above\n");
}

TEST_F(CommandLineTest, CsvHasOneRowPerRequestAcrossLongLogs) {
  // More rows than fit the writer's buffer at once.
  std::string text;
  const int requests = 60000;
  for (int i = 0; i < requests; ++i) text += i % 7 == 3 ? kFail : Answer(i % 50, i % 36000);
  const std::string log = Write("long.log", text);
  const ToolRun run = Report({"--csv", Path("long.csv"), log});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string csv = ReadFile(Path("long.csv"));
  std::size_t rows = 0;
  for (char c : csv) rows += c == '\n';
  EXPECT_EQ(rows, static_cast<std::size_t>(requests) + 1);
  EXPECT_NE(csv.find("\n4,,,,,,0\n5,2026/12/11-14:00:04,127.0.0.1,32,4,64,1\n"), std::string::npos);
  const std::string last = "\n60000,2026/12/11-20:39:59,127.0.0.1,32,49,64,1\n";
  EXPECT_EQ(csv.substr(csv.size() - last.size()), last);
}

// Where two long texts part, with a little of each from there.
std::string Parting(const std::string& got, const std::string& expected) {
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  return "they part at byte " + std::to_string(at) + ": got \"" + got.substr(at, 160) +
         "\", expected \"" + expected.substr(at, 160) + "\"";
}

// A link that flaps for hours: every other request unanswered, far more outages and incidents
// than the report keeps in memory. --json lists each, byte for byte as expected here.
TEST_F(CommandLineTest, JsonListsEveryOutageAndIncidentOfAFlappingLink) {
  const int lines = 20000;
  std::string flapping, steady;
  for (int i = 0; i < lines; ++i) {
    flapping += i % 2 == 0 ? Answer(3, i) : kFail;
    steady += Answer(3, i);
  }
  const auto stamp = [](int second) {
    const std::string line = Answer(3, second);
    return "\"" + line.substr(line.size() - 20, 19) + "\"";
  };
  // The single-log object's members, without its braces.
  const auto members = [&](int answered, int last, const std::string& outages) {
    const std::string n = std::to_string(answered);
    return "\"requests\":" + std::to_string(lines) + ",\"answered\":" + n +
           ",\"unanswered\":" + std::to_string(lines - answered) +
           (answered == lines ? ",\"lossPercent\":0.0" : ",\"lossPercent\":50.0") +
           ",\"first\":" + stamp(0) + ",\"last\":" + stamp(last) +
           ",\"rttMs\":{\"min\":3,\"median\":3,\"p95\":3,\"p99\":3,\"max\":3,\"mean\":3.0}"
           ",\"byAddress\":{\"127.0.0.1\":" +
           n + "},\"ttls\":{\"64\":" + n + "},\"outages\":[" + outages + "],\"unreadableLines\":0";
  };
  std::string outages, incidents;
  for (int second = 0; second < lines; second += 2) {
    const bool end = second + 2 >= lines;  // the last request went unanswered
    const std::string before = end ? "null" : stamp(second + 2);
    outages += std::string(second == 0 ? "" : ",") + "{\"requests\":1,\"after\":" + stamp(second) +
               ",\"before\":" + before + "}";
    incidents += std::string(second == 0 ? "" : ",") + "{\"after\":" + stamp(second) +
                 ",\"before\":" + before + ",\"seconds\":" + (end ? "1" : "2") +
                 ",\"silent\":[\"far\"],\"answering\":[\"gw\"],\"unknown\":[],"
                 "\"where\":\"between gw and far\"}";
  }
  const std::string far = Write("far.log", flapping), gw = Write("gw.log", steady);
  const ToolRun single = Report({"--json", far});
  ASSERT_EQ(single.status, 0) << single.err;
  const std::string expected = "{" + members(lines / 2, lines - 2, outages) + "}\n";
  EXPECT_TRUE(single.out == expected) << Parting(single.out, expected);
  const ToolRun compare = Report({"--compare", "--json", gw, far});
  ASSERT_EQ(compare.status, 0) << compare.err;
  const std::string both = "{\"series\":[{\"label\":\"gw\"," + members(lines, lines - 1, "") +
                           "},{\"label\":\"far\"," + members(lines / 2, lines - 2, outages) +
                           "}],\"incidents\":[" + incidents + "]}\n";
  EXPECT_TRUE(compare.out == both) << Parting(compare.out, both);
  // The text counts them all and shows the longest few.
  const ToolRun text = Report({"--compare", gw, far});
  EXPECT_NE(text.out.find("\nincidents   10000, the 20 longest in time order"), std::string::npos)
      << text.out.substr(0, 2000);
}

// The chart, drawn by a real SVG renderer.
class ChartPictureTest : public ReportTest {
 protected:
  // Renders the log's chart to PNG; fails the test when the SVG is not well-formed.
  Picture Draw(const std::string& log, std::string& svg) {
    const ToolRun run = Report({"--svg", Path("chart.svg"), log});
    EXPECT_EQ(run.status, 0) << run.err;
    svg = ReadFile(Path("chart.svg"));
    const ToolRun lint = RunTool({"--noout", Path("chart.svg")}, {"/usr/bin/xmllint"});
    EXPECT_EQ(lint.status, 0) << "not well-formed XML:\n" << lint.err;
    const ToolRun convert =
        RunTool({Path("chart.svg"), "-o", Path("chart.png")}, {"/usr/bin/rsvg-convert"});
    EXPECT_EQ(convert.status, 0) << convert.err;
    std::string problem;
    Picture picture = ReadPng(ReadFile(Path("chart.png")), problem);
    EXPECT_EQ(problem, "");
    return picture;
  }
};

bool IsAnswer(Rgb c) { return c.b > 150 && c.r < 110 && c.g < 150; }
bool IsOutage(Rgb c) { return c.r > 200 && c.g < 215 && c.b < 215 && c.r - c.g > 40; }

TEST_F(ChartPictureTest, ShowsAnswersAsPointsAndOutagesInTheirPlace) {
  // Seconds 0 to 59 at 10 ms, five unanswered requests, then seconds 85 to 119 at 20 ms.
  std::string text;
  for (int t = 0; t < 60; ++t) text += Answer(10, t);
  for (int i = 0; i < 5; ++i) text += kFail;
  for (int t = 85; t < 120; ++t) text += Answer(20, t);
  std::string svg;
  const Picture picture = Draw(Write("chart.log", text), svg);
  ASSERT_EQ(picture.width, report::svg::kWidth);
  ASSERT_EQ(picture.height, report::svg::kHeight);

  // 120 one-second columns over the plot; the greatest time, 20 ms, gets room above it, so the
  // millisecond axis ends at 25.
  using namespace report::svg;
  const auto x = [](double t) {
    return static_cast<int>(kPlotLeft + (t + 0.5) * report::kChartColumns / 120);
  };
  const auto y = [](double ms) { return static_cast<int>(kPlotTop + kPlotHeight - ms * 10); };
  for (int t : {0, 1, 30, 59}) {
    EXPECT_TRUE(IsAnswer(picture.At(x(t), y(10)))) << "second " << t;
    EXPECT_FALSE(IsAnswer(picture.At(x(t), y(20)))) << "second " << t;
  }
  for (int t : {85, 100, 119}) {
    EXPECT_TRUE(IsAnswer(picture.At(x(t), y(20)))) << "second " << t;
    EXPECT_FALSE(IsAnswer(picture.At(x(t), y(10)))) << "second " << t;
  }
  // Along a row below the points, the outage is the one red stretch, from the last answer
  // before it to the first one after it.
  const int row = y(3);
  int firstRed = -1, lastRed = -1, reds = 0;
  for (int px = kPlotLeft + 1; px < kPlotLeft + kPlotWidth - 1; ++px) {
    if (IsOutage(picture.At(px, row))) {
      if (firstRed < 0) firstRed = px;
      lastRed = px;
      ++reds;
    }
  }
  EXPECT_EQ(reds, lastRed - firstRed + 1) << "more than one red stretch";
  EXPECT_NEAR(firstRed, x(59), 2);
  EXPECT_NEAR(lastRed, x(85), 2);
  EXPECT_TRUE(IsOutage(picture.At(x(72), kPlotTop + 3)));  // the mark along the top
  EXPECT_NE(svg.find("<title>5 unanswered requests</title>"), std::string::npos);
}

TEST_F(ChartPictureTest, OutagesAtTheEdgesAndALogWithoutAnswers) {
  using namespace report::svg;
  const int row = kPlotTop + kPlotHeight - 5;
  std::string svg;
  // Unanswered before the first and after the last answer fill the pads at the plot's sides.
  const Picture edges =
      Draw(Write("edges.log", kFail + Answer(5, 0) + Answer(5, 1) + Answer(5, 2) + kFail), svg);
  EXPECT_TRUE(IsOutage(edges.At(kPlotLeft + 3, row)));
  EXPECT_TRUE(IsOutage(edges.At(kPlotLeft + kPlotWidth - 3, row)));
  EXPECT_FALSE(IsOutage(edges.At(kPlotLeft + kPlotWidth / 2, row)));
  // Nothing answered: the whole plot is one outage, and no point is drawn.
  const Picture silent = Draw(Write("silent.log", kFail + kFail), svg);
  int answerPixels = 0;
  for (int px = kPlotLeft + 1; px < kPlotLeft + kPlotWidth - 1; px += 7) {
    EXPECT_TRUE(IsOutage(silent.At(px, row))) << px;
    for (int py = kPlotTop + 8; py < kPlotTop + kPlotHeight; py += 5) {
      answerPixels += IsAnswer(silent.At(px, py));
    }
  }
  EXPECT_EQ(answerPixels, 0);
}

TEST_F(ChartPictureTest, StaysSmallForALongLog) {
  // Three days of one line a second, an outage now and then, times wandering.
  std::string text;
  text.reserve(260000 * 72);
  for (int t = 0; t < 3 * 86400; ++t) {
    if (t % 5000 < 20) {
      text += kFail;
      continue;
    }
    char line[128];
    std::snprintf(line, sizeof line,
                  "Reply from 127.0.0.1: byte=32 time:%dms TTL:64 at 2026/12/%02d-%02d:%02d:%02d\n",
                  (t * 7919) % 97, 11 + t / 86400, t / 3600 % 24, t / 60 % 60, t % 60);
    text += line;
  }
  std::string svg;
  const Picture picture = Draw(Write("long.log", text), svg);
  EXPECT_EQ(picture.width, report::svg::kWidth);
  EXPECT_LT(svg.size(), 200u * 1024) << "the SVG has " << svg.size() << " bytes";
  int points = 0;
  for (std::size_t at = 0; (at = svg.find('V', at)) != std::string::npos; ++at) ++points;
  // A range and a middle half a pixel column at most.
  EXPECT_LE(points, 2 * report::kChartColumns + 1);
  EXPECT_GT(points, report::kChartColumns / 2);
}

// Logs written by vakto itself: answers from 127.0.0.1, then a silent spell to a
// documentation address that has no route in the test's namespace, then answers again.
class RoundTripTest : public ReportTest {
 protected:
  void SetUp() override {
    if (!isolationProblem.empty()) GTEST_SKIP() << isolationProblem;
    ReportTest::SetUp();
  }
};

// The precise clock, which vakto stamps its lines with: time() reads a coarse one that may
// still show the second before.
std::string Now() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d-%H:%M:%S", std::localtime(&now));
  return text;
}

TEST_F(RoundTripTest, RealRunsGiveTheReportTheyImply) {
  const std::string log = Path("link.log");
  const std::string before = Now();
  std::string printed;
  for (const auto& [count, target] : std::vector<std::pair<const char*, const char*>>{
           {"5", "127.0.0.1"}, {"3", "192.0.2.1"}, {"4", "127.0.0.1"}}) {
    const ToolRun run = RunTool({"-n", count, "-y", "0", "-x", log, target});
    ASSERT_EQ(run.status, 0) << target << ": " << run.err;
    printed += run.out;
  }
  const std::string after = Now();
  ASSERT_EQ(MaskTimes(printed), MaskTimes(ReadFile(log)));

  const ToolRun run = Report({"--json", "--csv", Path("link.csv"), log});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const json j = json::parse(run.out);
  EXPECT_EQ(j["requests"], 12);
  EXPECT_EQ(j["answered"], 9);
  EXPECT_EQ(j["unanswered"], 3);
  EXPECT_EQ(j["lossPercent"], 25.0);
  EXPECT_EQ(j["byAddress"], json::parse(R"({"127.0.0.1": 9})"));
  EXPECT_EQ(j["ttls"], json::parse(R"({"64": 9})"));
  EXPECT_EQ(j["unreadableLines"], 0);
  ASSERT_TRUE(j["first"].is_string() && j["last"].is_string());
  const std::string first = j["first"], last = j["last"];
  EXPECT_LE(before, first);
  EXPECT_LE(first, last);
  EXPECT_LE(last, after);
  // The silent spell lies between the fifth and the sixth answered line, as the log has them.
  std::vector<std::string> stamps;
  for (std::size_t at = 0; (at = printed.find(" at ", at)) != std::string::npos; at += 4) {
    stamps.push_back(printed.substr(at + 4, 19));
  }
  ASSERT_EQ(stamps.size(), 9u);
  EXPECT_EQ(j["outages"], (json{{{"requests", 3}, {"after", stamps[4]}, {"before", stamps[5]}}}));
  const json& rtt = j["rttMs"];
  EXPECT_LE(rtt["min"], rtt["median"]);
  EXPECT_LE(rtt["median"], rtt["p95"]);
  EXPECT_LE(rtt["p99"], rtt["max"]);
  EXPECT_LT(rtt["max"], 1000);  // loopback

  // What vakto wrote to standard output reads the same as its log, CSV rows included.
  const std::string out = Write("stdout.log", printed);
  const ToolRun fromOut = Report({"--json", "--csv", Path("stdout.csv"), out});
  EXPECT_EQ(fromOut.out, run.out);
  EXPECT_EQ(ReadFile(Path("stdout.csv")), ReadFile(Path("link.csv")));
  const std::string csv = ReadFile(Path("link.csv"));
  EXPECT_NE(csv.find("\n6,,,,,,0\n7,,,,,,0\n8,,,,,,0\n9," + stamps[5] + ",127.0.0.1,32,"),
            std::string::npos)
      << csv;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  isolationProblem = IsolateNetwork();
  return RUN_ALL_TESTS();
}
