// vakto-report for monitoring systems, as a program: --tz on the command line, and the history
// loaded by promtool into a Prometheus server of the test's own (on 127.0.0.1, in the test's
// network namespace), queried over its HTTP API against the report's own figures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "report/figures.h"
#include "report_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string isolationProblem;

ToolRun Shell(const std::string& line) { return RunTool({"-c", line}, {"/bin/sh"}); }

std::string Answer(unsigned ms, const std::string& at) {
  return "Reply from 127.0.0.1: byte=32 time:" + std::to_string(ms) + "ms TTL:64 at " + at + "\n";
}
const std::string kFail = "Failed to get response.\n";

// "YYYY/MM/DD-hh:mm:ss" of Unix time `t` shifted by `offset` seconds.
std::string Local(std::int64_t t, std::int64_t offset) {
  return report::Format(report::FromSeconds(t + offset));
}

// One column (counted from 1) of the table of blocks promtool prints, a number per block.
std::vector<long> BlockColumn(const std::string& table, int column) {
  std::istringstream rows(table);
  std::string row, word;
  std::vector<long> values;
  std::getline(rows, row);  // the heading
  while (std::getline(rows, row)) {
    std::istringstream words(row);
    for (int i = 0; i < column; ++i) words >> word;
    values.push_back(std::stol(word));
  }
  return values;
}

class MetricsTest : public ReportFolderTest {
 protected:
  json Json(const std::vector<std::string>& args) {
    const ToolRun run = Report(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return json::parse(run.out);
  }
};

// 25 October 2026 in Berlin: 03:00 CEST becomes 02:00 CET at 01:00 UTC.
constexpr std::int64_t kAutumnChange = 1792890000;

TEST_F(MetricsTest, ZoneOnTheCommandLine) {
  // Across the autumn change: 02:59:30 CEST, an outage, 02:00:30 CET is a minute later.
  const std::string log = Write(
      "berlin.log", Answer(5, "2026/10/25-02:59:30") + kFail + Answer(6, "2026/10/25-02:00:30"));
  const json j = Json({"--json", "--tz", "Europe/Berlin", log});
  EXPECT_EQ(j["zone"], "Europe/Berlin");
  EXPECT_EQ(j["spanSeconds"], 60);
  EXPECT_EQ(j["outages"], json::parse(R"([{"requests":1,"after":"2026/10/25-02:59:30",
      "before":"2026/10/25-02:00:30","seconds":60}])"));
  // Fixed offsets, and a log without time stamps.
  EXPECT_EQ(Json({"--json", "--tz", "+05:30", log})["spanSeconds"], -3540);
  const json silent = Json({"--json", "--tz", "UTC", Write("silent.log", kFail)});
  EXPECT_EQ(silent["spanSeconds"], nullptr);
  EXPECT_EQ(silent["outages"][0]["seconds"], nullptr);

  // The default is the reader's own zone, TZ included; the text names the offsets.
  const ToolRun text = Shell("TZ=Europe/Berlin exec " + std::string(REPORT_BINARY) + " " + log);
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("period      2026/10/25-02:59:30 to 2026/10/25-02:00:30, 1 min 0 s\n"
                          "offset      +02:00 until 2026/10/25-02:59:30, +01:00 from "
                          "2026/10/25-02:00:30\n"),
            std::string::npos)
      << text.out;
  const ToolRun utc = Shell("TZ=UTC exec " + std::string(REPORT_BINARY) + " --json " + log);
  EXPECT_EQ(utc.out.find("zone"), std::string::npos) << "no --tz, no new keys";
  EXPECT_EQ(json::parse(utc.out)["first"], "2026/10/25-02:59:30");

  for (const char* zone : {"Mars/Olympus_Mons", "+25:00", ""}) {
    const ToolRun run = Report({"--tz", zone, log});
    EXPECT_EQ(run.status, 1) << zone;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("unknown zone"), std::string::npos) << run.err;
  }
}

TEST_F(MetricsTest, FollowUsageErrorsEndWithStatusOne) {
  const std::string log = Write("a.log", Answer(1, "2026/12/11-10:00:00"));
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--every", "5", log},
                                             {"--follow", "--every", "0", log},
                                             {"--follow", "--every", "x", log},
                                             {"--follow"},
                                             {"--follow", log, "-"},
                                             {"--follow", "--compare", log, Path("b.log")},
                                             {"--follow", "--html", Path("a.html"), log}}) {
    const ToolRun run = Report(args);
    EXPECT_EQ(run.status, 1) << args[0] << " " << args.back();
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
  }
}

TEST_F(MetricsTest, FilesThatCannotBeWrittenLeaveNothingBehind) {
  const std::string log = Write("a.log", Answer(1, "2026/12/11-10:00:00"));
  for (const char* option : {"--prom", "--openmetrics"}) {
    const ToolRun run = Report({option, Path("no/such/folder/x"), log});
    EXPECT_EQ(run.status, 2) << option;
    EXPECT_EQ(run.err.rfind("vakto-report: " + Path("no/such/folder/x"), 0), 0u) << run.err;
  }
  // Written in place of an older file, without a temporary file left beside it.
  Write("a.prom", "old");
  ASSERT_EQ(Report({"--prom", Path("a.prom"), "--openmetrics", Path("a.om"), log}).status, 0);
  EXPECT_NE(ReadFile(Path("a.prom")).find("vakto_requests_total{log=\"a\"} 1\n"),
            std::string::npos);
  for (const auto& entry : fs::directory_iterator(folder_)) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
}

TEST_F(MetricsTest, SpringChangeInBerlinGivesTrueSecondsAndAnAcceptedHistory) {
  // 29 March 2026: 02:00 CET becomes 03:00 CEST at 01:00 UTC. A line every 20 s from 01:00
  // to 04:00 local time (two hours), nine unanswered across the change.
  constexpr std::int64_t change = 1774746000;
  std::string text;
  for (std::int64_t t = change - 3600; t <= change + 3600; t += 20) {
    if (t > change - 100 && t < change + 100) {
      text += kFail;
      continue;
    }
    text += Answer(static_cast<unsigned>(t % 13), Local(t, t < change ? 3600 : 7200));
  }
  const std::string log = Write("spring.log", text);
  const json j = Json({"--json", "--tz", "Europe/Berlin", "--openmetrics", Path("spring.om"), log});
  EXPECT_EQ(j["first"], "2026/03/29-01:00:00");
  EXPECT_EQ(j["last"], "2026/03/29-04:00:00");
  EXPECT_EQ(j["spanSeconds"], 7200);  // not three hours
  ASSERT_EQ(j["outages"].size(), 1u);
  EXPECT_EQ(j["outages"][0]["requests"], 9);
  EXPECT_EQ(j["outages"][0]["seconds"], 200);
  const ToolRun blocks =
      RunTool({"tsdb", "create-blocks-from", "openmetrics", Path("spring.om"), Path("data")},
              {"/usr/bin/promtool"});
  EXPECT_EQ(blocks.status, 0) << blocks.out << blocks.err;
  // Every minute of the two hours has its samples: 121 points of 17 series, over the blocks.
  long samples = 0;
  for (long n : BlockColumn(blocks.out, 5)) samples += n;  // NUM SAMPLES
  EXPECT_EQ(samples, 121 * 17) << blocks.out;
}

TEST_F(MetricsTest, AStampCenturiesAheadGivesADayOfEmptyMinutesNotCenturies) {
  // Answers at minutes 0, 1 and 2, one damaged to 2206, then the log goes on (standing still).
  const std::string log =
      Write("damaged.log", Answer(1, "2026/03/01-00:00:00") + Answer(2, "2026/03/01-00:01:00") +
                               Answer(3, "2026/03/01-00:02:00") + Answer(4, "2206/03/01-00:00:00") +
                               Answer(5, "2026/03/01-00:03:00"));
  const ToolRun run = Report({"--tz", "UTC", "--openmetrics", Path("damaged.om"), log});
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream history(ReadFile(Path("damaged.om")));
  std::string line, last;
  long samples = 0;
  while (std::getline(history, line)) {
    if (line.rfind("vakto_requests_total{", 0) != 0) continue;
    ++samples;
    last = line;
  }
  // A sample for each of the first three minutes, for the day of minutes after them, and one
  // at the last request.
  EXPECT_EQ(samples, 3 + 24 * 60 + 1);
  EXPECT_EQ(last.substr(0, last.rfind(' ')), "vakto_requests_total{log=\"damaged\"} 5") << last;
}

// A server on a free port of 127.0.0.1 (each "PORT" in its arguments becomes that port),
// stopped by its pid when this goes. Its output goes to <folder>/<name>.out and .err.
class Server {
 public:
  Server(const fs::path& folder, const std::string& program, std::vector<std::string> args) {
    port_ = FreePort();
    for (std::string& arg : args) {
      if (const std::size_t at = arg.find("PORT"); at != std::string::npos) {
        arg.replace(at, 4, std::to_string(port_));
      }
    }
    const std::string name = fs::path(program).filename().string();
    pid_ = StartTool(args, (folder / (name + ".out")).string(), (folder / (name + ".err")).string(),
                     {program});
  }
  ~Server() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      WaitTool(pid_);
    }
  }

  // Polls `target` for up to a minute until its body holds `text`.
  bool Serves(const std::string& target, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (const auto body = Get(target); body && body->find(text) != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Of a Prometheus server: the one value of an instant query at Unix time `at`; none when the
  // result is empty.
  std::optional<double> Query(const std::string& promql, double at) {
    std::string encoded;
    for (unsigned char c : promql) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      encoded += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", at);
    const auto body = Get("/api/v1/query?query=" + encoded + "&time=" + time);
    if (!body) {
      ADD_FAILURE() << "no answer to " << promql;
      return std::nullopt;
    }
    const json j = json::parse(*body, nullptr, false);
    if (j.is_discarded() || j["status"] != "success") {
      ADD_FAILURE() << promql << ": " << *body;
      return std::nullopt;
    }
    const json& result = j["data"]["result"];
    if (result.empty()) return std::nullopt;
    EXPECT_EQ(result.size(), 1u) << *body;
    return std::stod(result[0]["value"][1].get<std::string>());
  }

  // The body of an HTTP/1.0 GET, or none when the server cannot be reached or says no.
  std::optional<std::string> Get(const std::string& target) const {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{10, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string reply;
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
      if (send(s, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        for (ssize_t got; (got = recv(s, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, got);
      }
    }
    close(s);
    const std::size_t body = reply.find("\r\n\r\n");
    if (reply.rfind("HTTP/1.0 200", 0) != 0 && reply.rfind("HTTP/1.1 200", 0) != 0) {
      return std::nullopt;
    }
    return body == std::string::npos ? std::string() : reply.substr(body + 4);
  }

 private:
  static int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port = ntohs(address.sin_port);
    }
    close(s);
    return port;
  }

  int port_ = 0;
  int pid_ = -1;
};

TEST_F(MetricsTest, CompareAcrossTheSpringChangeGivesTrueIncidentsAndASetPerLog) {
  // Three targets along one path, a line every 20 s for 20 minutes around the spring change in
  // Berlin; router and far are silent for 200 s across it, gw answers throughout.
  constexpr std::int64_t change = 1774746000;
  // A log of a line every 20 s from `from` to change + 600, unanswered in (silentFrom, silentTo).
  const auto log = [&](const std::string& name, std::int64_t from, std::int64_t silentFrom,
                       std::int64_t silentTo) {
    std::string text;
    for (std::int64_t t = from; t <= change + 600; t += 20) {
      text += t > silentFrom && t < silentTo
                  ? kFail
                  : Answer(static_cast<unsigned>(t % 7), Local(t, t < change ? 3600 : 7200));
    }
    return Write(name + ".log", text);
  };
  const std::int64_t start = change - 600;
  const std::vector<std::string> logs = {log("gw", start, 0, 0),
                                         log("router", start, change - 100, change + 100),
                                         log("far", start, change - 100, change + 100)};
  std::vector<std::string> args = {"--compare", "--json",       "--tz",          "Europe/Berlin",
                                   "--prom",    Path("c.prom"), "--openmetrics", Path("c.om"),
                                   "--html",    Path("c.html")};
  args.insert(args.end(), logs.begin(), logs.end());
  const json j = Json(args);
  // An hour of local time that never was is neither a gap in gw's log nor part of the incident.
  ASSERT_EQ(j["incidents"].size(), 1u) << j["incidents"];
  EXPECT_EQ(j["incidents"][0]["after"], "2026/03/29-01:58:20");
  EXPECT_EQ(j["incidents"][0]["before"], "2026/03/29-03:01:40");
  EXPECT_EQ(j["incidents"][0]["seconds"], 200);
  EXPECT_EQ(j["incidents"][0]["where"], "between gw and router");
  for (const json& series : j["series"]) {
    EXPECT_EQ(series["zone"], "Europe/Berlin");
    EXPECT_EQ(series["spanSeconds"], 1200) << series["label"];
  }
  EXPECT_EQ(j["series"][1]["outages"][0]["seconds"], 200);
  EXPECT_NE(ReadFile(Path("c.html")).find("Europe/Berlin"), std::string::npos);

  // A log begun after the change shares the time axis of one begun before: outages that overlap
  // in true time make one incident.
  const json late = Json({"--compare", "--json", "--tz", "Europe/Berlin",
                          log("before", start, change + 200, change + 300),
                          log("after", change + 20, change + 250, change + 400)});
  ASSERT_EQ(late["incidents"].size(), 1u) << late["incidents"];
  EXPECT_EQ(late["incidents"][0]["after"], "2026/03/29-03:03:20");
  EXPECT_EQ(late["incidents"][0]["before"], "2026/03/29-03:06:40");
  EXPECT_EQ(late["incidents"][0]["seconds"], 200);

  // The snapshot: each family once, a sample of each log in it, and promtool finds nothing.
  const std::string prom = ReadFile(Path("c.prom"));
  const ToolRun check = Shell("exec /usr/bin/promtool check metrics < " + Path("c.prom"));
  EXPECT_EQ(check.status, 0) << check.out << check.err << prom;
  std::set<std::string> families;
  std::istringstream lines(prom);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("# TYPE ", 0) == 0) {
      EXPECT_TRUE(families.insert(line).second) << line;
    }
  }
  for (const char* label : {"gw", "router", "far"}) {
    const std::string requests = "vakto_requests_total{log=\"" + std::string(label) + "\"} 61\n";
    EXPECT_NE(prom.find(requests), std::string::npos) << prom;
  }
  EXPECT_NE(prom.find("vakto_answers_total{log=\"router\"} 52\n"), std::string::npos) << prom;

  // The history: promtool takes it, with a histogram and two counters per log (17 series each).
  const ToolRun blocks =
      RunTool({"tsdb", "create-blocks-from", "openmetrics", Path("c.om"), Path("data")},
              {"/usr/bin/promtool"});
  EXPECT_EQ(blocks.status, 0) << blocks.out << blocks.err;
  long series = 0;
  for (long n : BlockColumn(blocks.out, 7)) series = std::max(series, n);  // NUM SERIES
  EXPECT_EQ(series, 3 * 17) << blocks.out;
}

TEST_F(MetricsTest, HistoryInPrometheusGivesTheReportsFigures) {
  if (!isolationProblem.empty()) GTEST_SKIP() << isolationProblem;
  // Berlin, a line every 10 s from 01:00 CEST to 03:20 CET (the repeated hour in between),
  // times from 1 to 40 ms; in the repeated hour's second pass, 30 unanswered requests after
  // the line at 02:20:50 CET, the next answer ten minutes later.
  const std::int64_t start = kAutumnChange - 2 * 3600, end = kAutumnChange + 7200 + 1200;
  const std::int64_t outageAfter = kAutumnChange + 1250, outageBefore = outageAfter + 600;
  std::string text, before;
  for (std::int64_t t = start; t < end; t += 10) {
    if (t > outageAfter && t < outageBefore) continue;
    text += Answer(static_cast<unsigned>(1 + (t / 10 * 7) % 40),
                   Local(t, t < kAutumnChange ? 7200 : 3600));
    if (t == outageAfter) {
      before = text;
      for (int i = 0; i < 30; ++i) text += kFail;
    }
  }
  text += kFail;  // one more at the end
  const std::string log = Write("link.log", text);
  const json all = Json({"--json", "--tz", "Europe/Berlin", "--openmetrics", Path("link.om"), log});
  const json upTo = Json({"--json", "--tz", "Europe/Berlin", Write("before.log", before)});
  EXPECT_EQ(all["spanSeconds"], end - 10 - start);  // not an hour more
  ASSERT_EQ(all["outages"].size(), 2u);
  EXPECT_EQ(all["outages"][0]["seconds"], 600);

  const ToolRun blocks =
      RunTool({"tsdb", "create-blocks-from", "openmetrics", Path("link.om"), Path("data")},
              {"/usr/bin/promtool"});
  ASSERT_EQ(blocks.status, 0) << blocks.out << blocks.err;
  WriteFile(Path("prometheus.yml"), "global:\n  scrape_interval: 1h\n");
  Server server(folder_, "/usr/bin/prometheus",
                {"--config.file=" + Path("prometheus.yml"), "--storage.tsdb.path=" + Path("data"),
                 "--storage.tsdb.retention.time=100y", "--web.listen-address=127.0.0.1:PORT"});
  ASSERT_TRUE(server.Serves("/-/ready", "Ready")) << ReadFile(Path("prometheus.err"));

  const std::string selector = "{log=\"link\"}";
  const double last = static_cast<double>(end - 10);
  EXPECT_EQ(server.Query("vakto_requests_total" + selector, last), all["requests"].get<double>());
  EXPECT_EQ(server.Query("vakto_answers_total" + selector, last), all["answered"].get<double>());
  EXPECT_EQ(server.Query("vakto_requests_total" + selector, outageAfter),
            upTo["requests"].get<double>());
  EXPECT_EQ(server.Query("vakto_answers_total" + selector, outageAfter),
            upTo["answered"].get<double>());
  // Every minute of the log has its sample: none is missing from the whole series.
  EXPECT_EQ(server.Query("count_over_time(vakto_requests_total" + selector + "[" +
                             std::to_string(end - start) + "s])",
                         last),
            static_cast<double>((end - start + 59) / 60));

  // The median from the buckets lies in the bucket of the true median.
  const std::uint32_t median = all["rttMs"]["median"];
  std::uint32_t lower = 0, upper = 0;
  for (std::uint32_t bound : report::kRttBucketsMs) {
    if (median <= bound) {
      upper = bound;
      break;
    }
    lower = bound;
  }
  const auto estimate =
      server.Query("histogram_quantile(0.5, vakto_rtt_seconds_bucket" + selector + ")", last);
  ASSERT_TRUE(estimate);
  EXPECT_GE(*estimate, lower / 1000.0) << "true median " << median << " ms";
  EXPECT_LE(*estimate, upper / 1000.0) << "true median " << median << " ms";
}

TEST_F(MetricsTest, NodeExportersTextfileCollectorServesTheSnapshot) {
  if (!isolationProblem.empty()) GTEST_SKIP() << isolationProblem;
  fs::create_directories(Path("textfile"));
  const std::string log = Write("link.log", Answer(3, "2026/12/11-10:00:00") + kFail);
  ASSERT_EQ(Report({"--prom", Path("textfile/link.prom"), log}).status, 0);
  Server exporter(folder_, "/usr/bin/prometheus-node-exporter",
                  {"--collector.disable-defaults", "--collector.textfile",
                   "--collector.textfile.directory=" + Path("textfile"),
                   "--web.listen-address=127.0.0.1:PORT"});
  ASSERT_TRUE(exporter.Serves("/metrics", "vakto_requests_total{log=\"link\"} 2\n"))
      << ReadFile(Path("prometheus-node-exporter.err"));
  const std::string metrics = exporter.Get("/metrics").value_or("");
  for (const char* line : {"vakto_answers_total{log=\"link\"} 1\n",
                           "vakto_rtt_seconds_bucket{log=\"link\",le=\"0.005\"} 1\n",
                           "vakto_unanswered_run{log=\"link\"} 1\n"}) {
    EXPECT_NE(metrics.find(line), std::string::npos) << line;
  }
  // A file the collector could not read would show as an error here.
  EXPECT_NE(metrics.find("node_textfile_scrape_error 0\n"), std::string::npos) << metrics;
}

// The requests a snapshot counts; none when it is not a whole snapshot of the log "link".
std::optional<long> SnapshotRequests(const std::string& text) {
  const std::string head = "# HELP vakto_requests_total ",
                    count = "vakto_requests_total{log=\"link\"} ";
  const std::string tail = "\nvakto_unreadable_lines_total{log=\"link\"} 0\n";
  const std::size_t at = text.find(count);
  if (text.rfind(head, 0) != 0 || at == std::string::npos || text.size() < tail.size() ||
      text.compare(text.size() - tail.size(), tail.size(), tail) != 0) {
    return std::nullopt;
  }
  return std::stol(text.substr(at + count.size()));
}

std::size_t Lines(const std::string& text) {
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

// Polls `done` every 20 ms for up to 30 s (a loaded machine may be slow; a period is 1 s).
bool Within30s(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST_F(MetricsTest, FollowsARealRunAndRewritesTheSnapshotWhole) {
  if (!isolationProblem.empty()) GTEST_SKIP() << isolationProblem;
  const std::string log = Path("link.log"), prom = Path("link.prom");
  const int vakto =
      StartTool({"-t", "-y", "100", "-x", log, "127.0.0.1"}, Path("vakto.out"), Path("vakto.err"));
  ASSERT_GT(vakto, 0);
  ASSERT_TRUE(Within30s([&] { return Lines(ReadFile(log)) >= 10; })) << ReadFile(Path("vakto.err"));
  const int report = StartTool({"--follow", "--every", "1", "--prom", prom, log},
                               Path("report.out"), Path("report.err"), {REPORT_BINARY});
  ASSERT_GT(report, 0);

  // The snapshot catches up with the log, and is never seen half-written while vakto goes on.
  const std::size_t seen = Lines(ReadFile(log));
  EXPECT_TRUE(
      Within30s([&] { return SnapshotRequests(ReadFile(prom)).value_or(0) >= long(seen); }));
  long previous = 0;
  std::set<long> values;
  for (int i = 0; i < 1000; ++i) {
    const std::string text = ReadFile(prom);
    const std::optional<long> requests = SnapshotRequests(text);
    ASSERT_TRUE(requests) << "read " << i << " saw:\n" << text;
    EXPECT_GE(*requests, previous);
    previous = *requests;
    values.insert(*requests);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  EXPECT_GE(values.size(), 2u) << "no rewrite during the reads";

  kill(vakto, SIGINT);
  WaitTool(vakto);
  const long written = static_cast<long>(Lines(ReadFile(log)));
  EXPECT_TRUE(Within30s([&] { return SnapshotRequests(ReadFile(prom)) == written; }));

  // Truncated, then replaced: each read from its start, the counts going on from before.
  const std::string three = Answer(1, "2026/12/11-10:00:00") + kFail + kFail;
  Write("short.log", three);
  fs::copy_file(Path("short.log"), log, fs::copy_options::overwrite_existing);
  EXPECT_TRUE(Within30s([&] { return SnapshotRequests(ReadFile(prom)) == written + 3; }))
      << ReadFile(prom);
  Write("new.log", kFail + kFail);
  fs::rename(Path("new.log"), log);
  EXPECT_TRUE(Within30s([&] { return SnapshotRequests(ReadFile(prom)) == written + 5; }))
      << ReadFile(prom);

  kill(report, SIGTERM);
  EXPECT_EQ(WaitTool(report), 0) << ReadFile(Path("report.err"));
  EXPECT_EQ(SnapshotRequests(ReadFile(prom)), written + 5);
  EXPECT_NE(ReadFile(Path("report.out")).find("requests    " + std::to_string(written + 5) + "\n"),
            std::string::npos)
      << ReadFile(Path("report.out"));
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  isolationProblem = IsolateNetwork();
  return RUN_ALL_TESTS();
}
