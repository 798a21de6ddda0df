// The HTML report as a browser shows and prints it: Debian's chromium, headless, draws it to a
// PNG whose pixels are checked, and prints it to a PDF whose text pdftotext reads.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "png.h"
#include "report/log_line.h"
#include "report_fixture.h"

namespace {

namespace fs = std::filesystem;

// An answered line at 2026/12/11-14:00:00 plus `second` seconds.
std::string Answer(const char* from, unsigned ms, int second) {
  const report::Stamp base{2026, 12, 11, 14, 0, 0};
  return std::string("Reply from ") + from + ": byte=32 time:" + std::to_string(ms) +
         "ms TTL:64 at " + report::Format(report::FromSeconds(report::Seconds(base) + second)) +
         "\n";
}
const std::string kFail = "Failed to get response.\n";

bool IsOutage(Rgb c) { return c.r > 200 && c.g < 215 && c.b < 215 && c.r - c.g > 40; }
bool IsGrey(Rgb c) {
  return std::abs(c.r - 169) < 12 && std::abs(c.g - 169) < 12 && std::abs(c.b - 169) < 12;
}
bool IsInnerBand(Rgb c) {  // #6f98d3
  return std::abs(c.r - 111) < 25 && std::abs(c.g - 152) < 25 && std::abs(c.b - 211) < 25;
}

class HtmlTest : public ReportFolderTest {
 protected:
  // Runs chromium headless on the HTML file with one more option (the output), in a profile
  // folder of its own that nothing else uses.
  void Chromium(const std::string& html, const std::string& option,
                const std::string& size = "1000,2400") {
    const std::string profile = Path("profile-" + std::to_string(runs_++));
    fs::create_directories(profile);
    const ToolRun run =
        RunTool({"120", "/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu",
                 "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                 "--window-size=" + size, "--hide-scrollbars", "--no-pdf-header-footer", option,
                 "file://" + html},
                {"/usr/bin/timeout"});
    ASSERT_EQ(run.status, 0) << run.err;
  }

  int runs_ = 0;
};

TEST_F(HtmlTest, IsOneSmallFileThatLoadsNothing) {
  // Three days of one line a second with an outage now and then, against a router log that
  // answers throughout: thousands of incidents, and the page still small.
  std::string far, near;
  for (int t = 0; t < 3 * 86400; ++t) {
    far += t % 97 < 3 ? kFail : Answer("203.0.113.5", 20 + (t * 7919) % 60, t);
    near += Answer("198.51.100.1", 3 + t % 4, t);
  }
  const std::string nearLog = Write("router.log", near), farLog = Write("far.log", far);
  const ToolRun run = Report({"--compare", "--html", Path("report.html"), nearLog, farLog});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string html = ReadFile(Path("report.html"));
  EXPECT_LT(html.size(), 2u << 20) << "the HTML has " << html.size() << " bytes";
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  for (const char* loads : {"<script", "src=", "href=", "url(", "@import", "<link", "<iframe"}) {
    EXPECT_EQ(html.find(loads), std::string::npos) << loads;
  }
  // The only address in it is the SVG namespace, which names and loads nothing.
  std::size_t http = 0;
  for (std::size_t at = 0; (at = html.find("http", at)) != std::string::npos; ++at) ++http;
  std::size_t namespaces = 0;
  const std::string svgNamespace = "http://www.w3.org/2000/svg";
  for (std::size_t at = 0; (at = html.find(svgNamespace, at)) != std::string::npos; ++at) {
    ++namespaces;
  }
  EXPECT_EQ(http, namespaces);
  EXPECT_NE(html.find("between router and far"), std::string::npos);
  EXPECT_NE(html.find("(--json lists all)"), std::string::npos);
}

TEST_F(HtmlTest, ChromiumShowsBandsAnOutageInRedAndAGapInGrey) {
  // Two runs appended to one log: seconds 0 to 999 with unanswered requests from 400 to 500,
  // then nothing until second 2000, then seconds 2000 to 2999. Times spread 10-40 ms, so that
  // each column (four seconds here) has a spread.
  std::string text;
  for (int t = 0; t < 1000; ++t) {
    text += t > 400 && t < 500 ? kFail : Answer("192.0.2.1", 10 + (t * 13) % 31, t);
  }
  for (int t = 2000; t < 3000; ++t) text += Answer("192.0.2.1", 10 + (t * 13) % 31, t);
  const std::string log = Write("link.log", text);
  const ToolRun run = Report({"--html", Path("link.html"), log});
  ASSERT_EQ(run.status, 0) << run.err;
  Chromium(Path("link.html"), "--screenshot=" + Path("link.png"));
  std::string problem;
  const Picture p = ReadPng(ReadFile(Path("link.png")), problem);
  ASSERT_EQ(problem, "");

  // The grey stretch is the widest grey in the page: it gives the panel's rows and the scale.
  int gapTop = -1, gapBottom = -1, gapLeft = p.width, gapRight = -1;
  for (int y = 0; y < p.height; ++y) {
    int run = 0, longest = 0, end = 0;
    for (int x = 0; x < p.width; ++x) {
      run = IsGrey(p.At(x, y)) ? run + 1 : 0;
      if (run > longest) longest = run, end = x;
    }
    if (longest < 100) continue;
    if (gapTop < 0) gapTop = y;
    gapBottom = y;
    gapLeft = std::min(gapLeft, end - longest + 1);
    gapRight = std::max(gapRight, end);
  }
  ASSERT_GE(gapTop, 0) << "no grey stretch";
  ASSERT_GT(gapBottom - gapTop, 60) << "the grey stretch is not a panel high";
  // The gap runs from the middle of second 999 to the middle of second 2000.
  const double scale = (gapRight - gapLeft + 1) / 1001.0;
  const auto x = [&](double second) {
    return static_cast<int>(gapLeft + (second - 999.5) * scale);
  };
  const int middle = (gapTop + gapBottom) / 2;
  EXPECT_TRUE(IsOutage(p.At(x(450), middle))) << "no red at the outage";
  EXPECT_TRUE(IsOutage(p.At(x(450), gapTop + 2))) << "no red mark along the top";
  EXPECT_FALSE(IsOutage(p.At(x(1500), middle))) << "the gap is red";
  EXPECT_TRUE(IsGrey(p.At(x(1500), middle)));
  EXPECT_FALSE(IsGrey(p.At(x(450), middle))) << "the outage is grey";
  // Bands where the answers are, none in the outage or the gap.
  const auto bandIn = [&](double second) {
    for (int y = gapTop; y <= gapBottom; ++y) {
      if (IsInnerBand(p.At(x(second), y))) return true;
    }
    return false;
  };
  for (double second : {50, 200, 700, 2300, 2900}) EXPECT_TRUE(bandIn(second)) << second;
  for (double second : {450, 1200, 1800}) EXPECT_FALSE(bandIn(second)) << second;
}

TEST_F(HtmlTest, PrintsWithEveryLabelHashAndWhereAndTheChartsOnOnePage) {
  // gw answers throughout; router and far go silent together: between gw and router.
  std::string gw, router, far;
  for (int t = 0; t < 120; ++t) {
    gw += Answer("192.0.2.1", 1, t);
    const bool silent = t > 50 && t < 70;
    router += silent ? kFail : Answer("198.51.100.1", 8, t);
    far += silent ? kFail : Answer("203.0.113.5", 30, t);
  }
  const std::vector<std::string> logs = {Write("gw.log", gw), Write("router.log", router),
                                         Write("far.log", far)};
  const ToolRun run =
      Report({"--compare", "--html", Path("three.html"), logs[0], logs[1], logs[2]});
  ASSERT_EQ(run.status, 0) << run.err;
  Chromium(Path("three.html"), "--print-to-pdf=" + Path("three.pdf"));
  const ToolRun text = RunTool({"-layout", Path("three.pdf"), "-"}, {"/usr/bin/pdftotext"});
  ASSERT_EQ(text.status, 0) << text.err;
  std::string squeezed;  // a long hash may be broken across lines
  for (char c : text.out) {
    if (c != ' ' && c != '\n' && c != '\f') squeezed += c;
  }
  EXPECT_NE(text.out.find("between gw and router"), std::string::npos) << text.out;
  for (const std::string& log : logs) {
    EXPECT_NE(squeezed.find(fs::path(log).filename().string()), std::string::npos) << log;
    const ToolRun sum = RunTool({log}, {"/usr/bin/sha256sum"});
    ASSERT_EQ(sum.status, 0);
    EXPECT_NE(squeezed.find(sum.out.substr(0, 64)), std::string::npos) << log;
  }
  for (const char* label : {"gw", "router", "far"}) {
    EXPECT_NE(text.out.find(std::string(label) + ": 120 requests"), std::string::npos) << label;
  }
  // No chart cut across pages: the first panel's title and the legend under the last panel
  // are on the same page.
  std::vector<std::string> pages;
  std::size_t start = 0;
  for (std::size_t at; (at = text.out.find('\f', start)) != std::string::npos; start = at + 1) {
    pages.push_back(text.out.substr(start, at - start));
  }
  pages.push_back(text.out.substr(start));
  int chartPages = 0;
  for (const std::string& page : pages) {
    const bool first = page.find("gw: 120 requests") != std::string::npos;
    const bool legend = page.find("dashed: incidents") != std::string::npos;
    EXPECT_EQ(first, legend) << "the chart is cut across pages";
    chartPages += first;
  }
  EXPECT_EQ(chartPages, 1);

  // Ten series make a chart taller than a page: printed, it shrinks to fit one.
  std::vector<std::string> many = {"--compare", "--html", Path("ten.html")};
  for (int i = 0; i < 10; ++i) many.push_back(Write("s" + std::to_string(i) + ".log", far));
  ASSERT_EQ(Report(many).status, 0);
  Chromium(Path("ten.html"), "--print-to-pdf=" + Path("ten.pdf"));
  const ToolRun tenText = RunTool({"-layout", Path("ten.pdf"), "-"}, {"/usr/bin/pdftotext"});
  ASSERT_EQ(tenText.status, 0) << tenText.err;
  int tenPages = 0;
  start = 0;
  pages.clear();
  for (std::size_t at; (at = tenText.out.find('\f', start)) != std::string::npos; start = at + 1) {
    pages.push_back(tenText.out.substr(start, at - start));
  }
  pages.push_back(tenText.out.substr(start));
  for (const std::string& page : pages) {
    const bool first = page.find("s0: 120 requests") != std::string::npos;
    EXPECT_EQ(first, page.find("s9: 120 requests") != std::string::npos) << "cut across pages";
    EXPECT_EQ(first, page.find("dashed: incidents") != std::string::npos) << "cut across pages";
    tenPages += first;
  }
  EXPECT_EQ(tenPages, 1);
}

// The --svg chart of one log gains the same: the middle half of each column's times, and grey
// where the log has no requests. Drawn by rsvg-convert, as the chart's other tests.
TEST_F(HtmlTest, SvgChartShowsTheMiddleHalfAndAGapInGrey) {
  // Seconds 0 to 999, nothing until 2000, then 2000 to 2999: four-second columns.
  std::string text;
  for (int t = 0; t < 1000; ++t) text += Answer("192.0.2.1", 10 + (t * 13) % 31, t);
  for (int t = 2000; t < 3000; ++t) text += Answer("192.0.2.1", 10 + (t * 13) % 31, t);
  const ToolRun run = Report({"--svg", Path("chart.svg"), Write("chart.log", text)});
  ASSERT_EQ(run.status, 0) << run.err;
  const ToolRun convert =
      RunTool({Path("chart.svg"), "-o", Path("chart.png")}, {"/usr/bin/rsvg-convert"});
  ASSERT_EQ(convert.status, 0) << convert.err;
  std::string problem;
  const Picture p = ReadPng(ReadFile(Path("chart.png")), problem);
  ASSERT_EQ(problem, "");
  // The plot as render.h lays it out: 3000 seconds over the columns between the pads.
  const int left = 70 + (800 - 750) / 2, top = 64, height = 250;
  const auto x = [&](double second) { return static_cast<int>(left + (second + 0.5) / 4); };
  const auto column = [&](double second, bool (*is)(Rgb)) {
    for (int y = top + 1; y < top + height - 1; ++y) {
      if (is(p.At(x(second), y))) return true;
    }
    return false;
  };
  const auto middle = [](Rgb c) {  // #7ea3d9
    return std::abs(c.r - 126) < 20 && std::abs(c.g - 163) < 20 && std::abs(c.b - 217) < 20;
  };
  for (double second : {100, 500, 2500}) {
    EXPECT_TRUE(column(second, middle)) << second;
    EXPECT_FALSE(column(second, IsGrey)) << second;
  }
  for (double second : {1100, 1500, 1900}) {
    EXPECT_TRUE(IsGrey(p.At(x(second), top + height / 2))) << second;
    EXPECT_FALSE(column(second, middle)) << second;
    EXPECT_FALSE(column(second, IsOutage)) << second;
  }
  EXPECT_NE(ReadFile(Path("chart.svg")).find("grey: no requests"), std::string::npos);
}

TEST_F(HtmlTest, CompareNeedsDistinctLabelsAndDrawsOneWellFormedSvg) {
  fs::create_directories(Path("a"));
  fs::create_directories(Path("b"));
  const std::string one = Write("a/gw.log", Answer("192.0.2.1", 1, 0) + kFail);
  const std::string two = Write("b/gw.log", Answer("192.0.2.1", 1, 0));
  const std::string far = Write("b/far.txt", kFail + Answer("203.0.113.5", 9, 1));
  const ToolRun same = Report({"--compare", one, two});
  EXPECT_EQ(same.status, 1);
  EXPECT_EQ(same.out, "");
  EXPECT_NE(same.err.find("same label"), std::string::npos) << same.err;
  // Without --compare the logs are one sequence, and their names do not matter.
  EXPECT_EQ(Report({one, two}).status, 0);

  const ToolRun run = Report({"--compare", "--svg", Path("both.svg"), one, far});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("at or before gw"), std::string::npos) << run.out;
  const std::string svg = ReadFile(Path("both.svg"));
  const ToolRun lint = RunTool({"--noout", Path("both.svg")}, {"/usr/bin/xmllint"});
  EXPECT_EQ(lint.status, 0) << lint.err;
  EXPECT_NE(svg.find(">gw: 2 requests"), std::string::npos);
  EXPECT_NE(svg.find(">far: 2 requests"), std::string::npos);

  const ToolRun unwritable = Report({"--html", Path("no/such/folder.html"), one});
  EXPECT_EQ(unwritable.status, 2);
  EXPECT_EQ(unwritable.err.rfind("vakto-report: " + Path("no/such/folder.html"), 0), 0u)
      << unwritable.err;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // chromium loads a local file alone, but it gets no network to try anything else on.
  const std::string problem = IsolateNetwork();
  if (!problem.empty())
    std::fprintf(stderr, "running without a network namespace: %s\n", problem.c_str());
  return RUN_ALL_TESTS();
}
