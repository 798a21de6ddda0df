// The tool against remote hosts that the tests script: delay, TTL, silence, router errors and
// hostile traffic, each inside the test's own network namespace. Cases that show the same
// thing run as concurrent tool runs in one namespace, since most of them wait five seconds.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "network_fixture.h"
#include "proc_files.h"
#include "tool_runner.h"
#include "wait_until.h"

namespace {

const char kRouter[] = "198.51.100.254";

// Echo requests this namespace has sent so far, as the kernel counts them.
long IcmpOutEchoRequests() { return SnmpCounter("Icmp", "OutEchos"); }

// Packets a device has taken in (for a TUN device, what its program wrote), from the test's
// own namespace's table.
uint64_t PacketsIntoNamespace(const std::string& device) {
  std::ifstream table("/proc/self/net/dev");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string name;
    uint64_t bytes = 0, packets = 0;
    if (fields >> name >> bytes >> packets && name == device + ":") {
      return packets;
    }
  }
  return 0;
}

// TTL, router errors, and silence that neither ends the run nor outlasts the 5000 ms wait;
// iputils ping, fed the same answers, says the same of TTL and routers.
TEST_P(EchoPathTest, AnswersTtlRouterErrorsAndSilence) {
  StartTestHosts({"--host", "198.51.100.64",  "--ttl",    "64",                           //
                  "--host", "198.51.100.128", "--ttl",    "128",                          //
                  "--host", "203.0.113.1",    "--answer", "unreach",     "--ttl", "250",  //
                  "--host", "203.0.113.2",    "--answer", "exceeded",    "--ttl", "250",  //
                  "--host", "203.0.113.5",    "--answer", "toobig",      "--ttl", "250",  //
                  "--host", "198.51.100.30",  "--answer", "silent,echo",                  //
                  "--host", "198.51.100.31",  "--answer", "silent"});
  if (HasFatalFailure()) {
    return;
  }
  RunCases({
      {{"-n", "1", "-y", "0", "198.51.100.64"}, {"198.51.100.64"}, 64, 0, 3},
      {{"-n", "1", "-y", "0", "198.51.100.128"}, {"198.51.100.128"}, 128, 0, 3},
      // The router's own packet gives the TTL.
      {{"-n", "1", "-y", "0", "203.0.113.1"}, {kRouter}, 250, 0, 3},
      {{"-n", "1", "-y", "0", "203.0.113.2"}, {kRouter}, 250, 0, 3},
      // Even about a request that went without Don't Fragment, as a confused router may say.
      {{"-n", "1", "-y", "0", "203.0.113.5"}, {kRouter}, 250, 0, 3},
      {{"-n", "2", "-y", "0", "198.51.100.30"}, {"", "198.51.100.30"}, 64, 5.0, 5.3},
      {{"-n", "1", "-y", "0", "198.51.100.31"}, {""}, -1, 5.0, 5.3},
  });

  SKIP_WITHOUT_PING();
  struct PingCase {
    const char* target;
    bool reply;
    const char* from;
    int ttl;
  } pings[] = {{"198.51.100.64", true, "198.51.100.64", 64},
               {"198.51.100.128", true, "198.51.100.128", 128},
               {"203.0.113.1", false, kRouter, -1},
               {"203.0.113.2", false, kRouter, -1}};
  std::vector<ConcurrentRun> runs;
  for (const PingCase& ping : pings) {
    runs.push_back(ConcurrentRun{{"-n", "-c", "1", "-W", "2", ping.target}, {"ping"}});
  }
  RunTogether(&runs);
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(Describe(runs[i]));
    std::vector<EchoLine> lines = ParsePingLines(runs[i].result.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].reply, pings[i].reply);
    EXPECT_EQ(lines[0].from, pings[i].from);
    EXPECT_EQ(lines[0].ttl, pings[i].ttl);
  }
}

// Traffic that is not the answer to the request in flight: it must neither be reported nor
// push the 5000 ms deadline back, however much of it comes. Each host floods its own kind
// for six seconds; a raw socket sees every host's flood at once.
TEST_P(EchoPathTest, ForeignTrafficIsNeverTheAnswer) {
  StartTestHosts({"--host",   "198.51.100.41",
                  "--answer", "wrongid",  //
                  "--host",   "198.51.100.42",
                  "--answer", "wrongseq",  //
                  "--host",   "198.51.100.43",
                  "--answer", "badsum",  //
                  "--host",   "198.51.100.44",
                  "--answer", "stray",  //
                  "--host",   "198.51.100.45",
                  "--answer", "dup,silent",  //
                  "--host",   "198.51.100.46",
                  "--answer", "late",  //
                  "--host",   "198.51.100.47",
                  "--delay",  "300",  //
                  "--answer", "wrongid+wrongseq+badsum+stray+echo",
                  "--host",   "198.51.100.48",
                  "--answer", "fakeerr"});
  if (HasFatalFailure()) {
    return;
  }
  RunCases({
      {{"-n", "1", "-y", "0", "198.51.100.41"}, {""}, -1, 5.0, 5.3},
      {{"-n", "1", "-y", "0", "198.51.100.42"}, {""}, -1, 5.0, 5.3},
      {{"-n", "1", "-y", "0", "198.51.100.43"}, {""}, -1, 5.0, 5.3},
      {{"-n", "1", "-y", "0", "198.51.100.44"}, {""}, -1, 5.0, 5.3},
      // Copies of the first answer keep coming during the second request.
      {{"-n", "2", "-y", "0", "198.51.100.45"}, {"198.51.100.45", ""}, 64, 5.0, 5.3},
      // The answer to the first request comes 600 ms into the second one's wait.
      {{"-n", "2", "-y", "0", "198.51.100.46"}, {"", ""}, -1, 10.0, 10.5},
      // The real answer, 300 ms late, behind a flood of everything else: found, not hidden.
      {{"-n", "3", "-y", "0", "198.51.100.47"},
       {"198.51.100.47", "198.51.100.47", "198.51.100.47"},
       64,
       0.9,
       3},
      // Errors quoting TCP, UDP and other echo requests, shaped like ours where they overlap.
      {{"-n", "1", "-y", "0", "198.51.100.48"}, {""}, -1, 5.0, 5.3},
  });
}

// Answers as odd as real networks send them. Another address may answer for the target (a
// multihomed host, a NAT or anycast path; 0.0.0.0 is answered from loopback): the line shows
// who answered. Answers and router errors may carry IP options, and a router's quote of the
// request may carry them too.
TEST_P(EchoPathTest, AnswersFromElsewhereAndWithIpOptions) {
  const std::string nops = "01010101";
  const std::string recordRoute = "0707040000000001";  // one free slot, then a no-operation
  const std::string unknown = "9e04abcd";
  StartTestHosts({"--host",   "198.51.100.70", "--answer",     "elsewhere",                   //
                  "--host",   "198.51.100.71", "--ip-options", nops,                          //
                  "--host",   "198.51.100.72", "--ip-options", recordRoute,                   //
                  "--host",   "198.51.100.73", "--ip-options", unknown,                       //
                  "--host",   "198.51.100.74", "--ip-options", nops + recordRoute + unknown,  //
                  "--answer", "elsewhere",                                                    //
                  "--host",   "203.0.113.3",   "--ip-options", recordRoute + unknown,         //
                  "--answer", "unreach",                                                      //
                  "--host",   "203.0.113.4",   "--ip-options", nops,                          //
                  "--answer", "exceeded"});
  if (HasFatalFailure()) {
    return;
  }
  RunCases({
      {{"-n", "2", "-y", "0", "198.51.100.70"}, {"203.0.113.99", "203.0.113.99"}, 64, 0, 3},
      {{"-n", "1", "-y", "0", "0"}, {"127.0.0.1"}, 64, 0, 3},
      {{"-n", "1", "-y", "0", "198.51.100.71"}, {"198.51.100.71"}, 64, 0, 3},
      {{"-n", "1", "-y", "0", "198.51.100.72"}, {"198.51.100.72"}, 64, 0, 3},
      {{"-n", "1", "-y", "0", "198.51.100.73"}, {"198.51.100.73"}, 64, 0, 3},
      {{"-n", "1", "-y", "0", "198.51.100.74"}, {"203.0.113.99"}, 64, 0, 3},
      {{"-n", "1", "-y", "0", "203.0.113.3"}, {kRouter}, 64, 0, 3},
      {{"-n", "1", "-y", "0", "203.0.113.4"}, {kRouter}, 64, 0, 3},
  });
}

// A tool that is stopped while its answer arrives, behind a thousand echo replies of another
// pinger: on continuing it still finds the answer, and the time it shows is when the answer
// came, not when the tool got to read it.
TEST_P(EchoPathTest, StoppedToolKeepsItsAnswerAndItsTime) {
  StartTestHosts({"--host", "198.51.100.60", "--answer", "burst"});
  if (HasFatalFailure()) {
    return;
  }
  // The host answers 1500 ms after the request; the tool is stopped from right after it sent
  // the request until 4000 ms later.
  const int answerMs = 1500;
  const int stoppedMs = 4000;
  long sentBefore = IcmpOutEchoRequests();
  std::string out = dir_ + "/stopped.out", err = dir_ + "/stopped.err";
  int pid = StartTool({"-n", "1", "-y", "0", "198.51.100.60"}, out, err);
  ASSERT_GT(pid, 0);
  WaitUntil([&] { return IcmpOutEchoRequests() != sentBefore; }, std::chrono::seconds(10),
            std::chrono::microseconds(200));
  kill(pid, SIGSTOP);
  auto stopped = std::chrono::steady_clock::now();
  bool sent = IcmpOutEchoRequests() != sentBefore;
  std::this_thread::sleep_until(stopped + std::chrono::milliseconds(stoppedMs));
  kill(pid, SIGCONT);
  int status = WaitTool(pid);
  ASSERT_TRUE(sent) << "the tool sent no request";
  SCOPED_TRACE(ReadFile(out) + ReadFile(err));
  EXPECT_EQ(status, 0);
  std::vector<EchoLine> lines = ParseToolLines(ReadFile(out));
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_TRUE(lines[0].reply) << "the answer was lost behind the burst";
  EXPECT_EQ(lines[0].from, "198.51.100.60");
  EXPECT_GE(lines[0].ms, answerMs);
  // Read on continuing, it would show the whole stop or more.
  EXPECT_LT(lines[0].ms, stoppedMs - 500);
}

// The helper library keeps a closed handle's socket for the next one. Answers to earlier
// requests wait in it by then, late ones and copies, and must never count; a socket kept
// through a long pause must still work. Hosts answering "count" give the request's number as
// TTL, so an earlier answer taken for a later one shows.
TEST_P(EchoPathTest, KeptSocketNeverTakesEarlierAnswers) {
  StartTestHosts({"--host", "198.51.100.80", "--answer", "late,silent,count",  //
                  "--host", "198.51.100.81", "--answer", "dup,count",          //
                  "--host", "198.51.100.82", "--answer", "count"});
  if (HasFatalFailure()) {
    return;
  }
  struct Case {
    std::vector<std::string> args;
    std::vector<int> ttls;  // of each line; 0 for "Failed to get response."
    double minSeconds;
  } cases[] = {
      // The first answer comes in the pause after its request gave up, before the second.
      {{"-n", "3", "-y", "1000", "198.51.100.80"}, {0, 0, 3}, 13.0},
      // Copies of the first answer every 100 ms, 20 of them queued during the pause.
      {{"-n", "2", "-y", "2000", "198.51.100.81"}, {64, 2}, 4.0},
      {{"-n", "2", "-y", "8000", "198.51.100.82"}, {1, 2}, 16.0},
  };
  std::vector<ConcurrentRun> runs;
  for (const Case& c : cases) {
    runs.push_back(ConcurrentRun{c.args});
  }
  // 6.5 s in, the first tool waits for its second answer and the third pauses between its
  // requests, holding on to its socket; the second has finished (each run ends with a pause).
  struct Sample {
    const char* kind;
    size_t sockets = 0;
  } sample{GetParam() == SocketKind::kRaw ? "raw" : "icmp"};
  RunTogether(
      &runs, 30, 6.5,
      [](void* context) {
        auto* s = static_cast<Sample*>(context);
        s->sockets = IcmpSocketOwners(s->kind).size();
      },
      &sample);
  EXPECT_EQ(sample.sockets, 2u) << "a tool between requests should keep its socket";
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(Describe(runs[i]));
    EXPECT_EQ(runs[i].result.status, 0);
    std::vector<EchoLine> lines = ParseToolLines(runs[i].result.out);
    ASSERT_EQ(lines.size(), cases[i].ttls.size());
    for (size_t j = 0; j < lines.size(); ++j) {
      SCOPED_TRACE("request " + std::to_string(j + 1));
      EXPECT_EQ(lines[j].reply, cases[i].ttls[j] != 0);
      if (lines[j].reply) {
        EXPECT_EQ(lines[j].from, runs[i].args.back());
        EXPECT_EQ(lines[j].ttl, cases[i].ttls[j]);
      }
    }
    EXPECT_GE(runs[i].result.seconds, cases[i].minSeconds);
    EXPECT_LT(runs[i].result.seconds, cases[i].minSeconds + 1.0);
  }
}

// A router's error may reach the tool twice (duplicated on the way), and the copy waits in
// the kept socket while the next request goes out: it must neither stand in for nor hide the
// next request's own error. The quoted request carries 40 bytes of options in one case, the
// most a header holds.
TEST_P(EchoPathTest, DuplicatedErrorNeverHidesTheNextOne) {
  std::string fullOptions;  // forty no-operations: a 60-byte quoted header
  for (int i = 0; i < 40; ++i) {
    fullOptions += "01";
  }
  StartTestHosts({"--host", "203.0.113.10", "--answer", "unreach+unreach,unreach",  //
                  "--host", "203.0.113.11", "--answer", "unreach+unreach,unreach",  //
                  "--ip-options", fullOptions,                                      //
                  "--host", "203.0.113.12", "--answer", "exceeded+exceeded,silent,exceeded"});
  if (HasFatalFailure()) {
    return;
  }
  RunCases({
      {{"-n", "2", "-y", "0", "203.0.113.10"}, {kRouter, kRouter}, 64, 0, 3},
      {{"-n", "2", "-y", "0", "203.0.113.11"}, {kRouter, kRouter}, 64, 0, 3},
      {{"-n", "3", "-y", "0", "203.0.113.12"}, {kRouter, "", kRouter}, 64, 5.0, 5.5},
  });
}

// A flood of what a kept socket gathers between requests (stale answers and errors about
// earlier requests, errors quoting UDP, other pingers' replies) fills its queue during every
// pause, and the errors stand pending on a datagram socket: the next answer must still be sent,
// find room and be reported. One flood at a time, so that each keeps its pace.
TEST_P(EchoPathTest, AnswersComeThroughAFloodOfStaleOnes) {
  StartTestHosts({"--host", "198.51.100.90", "--answer", "flood+echo,echo",  //
                  "--host", "198.51.100.91", "--answer", "replyflood+echo,echo"});
  if (HasFatalFailure()) {
    return;
  }
  for (const char* host : {"198.51.100.90", "198.51.100.91"}) {
    SCOPED_TRACE(host);
    uint64_t floodBefore = PacketsIntoNamespace("vtun0");
    auto start = std::chrono::steady_clock::now();
    std::vector<std::string> answers(8, host);
    RunCases({{{"-n", "8", "-y", "1000", host}, answers, 64, 8.0, 12.0}});
    // The flood lasts 8.5 s from the first request; a run with a lost answer outlasts it.
    std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    double perSecond = static_cast<double>(PacketsIntoNamespace("vtun0") - floodBefore) /
                       std::min(seconds.count(), 8.5);
    std::printf("flood to %s: %.0f packets a second\n", host, perSecond);
    EXPECT_GE(perSecond, 20000) << "the test host could not keep the flood up";
  }
}

// A program that keeps the library loaded and sends more requests than one socket has
// sequence numbers for, on a new handle each time or on one handle: every one is answered.
TEST_P(EchoPathTest, LibraryAnswersPastOneSocketsSequenceNumbers) {
  const int count = 40000;
  std::vector<ConcurrentRun> runs = {
      ConcurrentRun{{ICMP_LIBRARY, "127.0.0.1", "16", "0", std::to_string(count), "0"},
                    {NETWORK_LIBRARY_CLIENT}},
      ConcurrentRun{
          {ICMP_LIBRARY, "127.0.0.1", "16", "0", std::to_string(count), "0", "one-handle"},
          {NETWORK_LIBRARY_CLIENT}},
  };
  RunTogether(&runs, 60);
  for (const ConcurrentRun& run : runs) {
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    std::istringstream out(run.result.out);
    int answered = 0, lines = 0;
    std::string first;
    for (std::string line; std::getline(out, line); ++lines) {
      answered += line.rfind("1 0 127.0.0.1 ", 0) == 0 && line.ends_with(" 16 64") ? 1 : 0;
      if (first.empty() && line.rfind("1 0 127.0.0.1 ", 0) != 0) {
        first = line;
      }
    }
    EXPECT_EQ(lines, count);
    EXPECT_EQ(answered, count) << "first other line: " << first;
  }
}

// Round-trip times against a host that answers 20 ms and 150 ms late: whole milliseconds, the
// true time cut (the kernel's stamps of request and answer on the hosts' device), never off
// by 2 ms or more however late a busy machine lets the host answer; and the same as iputils
// ping measures.
TEST_P(EchoPathTest, RoundTripTimeMatchesDelayAndPing) {
  SKIP_WITHOUT_PING();
  StartTestHosts({"--host", "198.51.100.20", "--delay", "20",  //
                  "--host", "198.51.100.150", "--delay", "150"});
  if (HasFatalFailure()) {
    return;
  }
  EchoStamps truth;
  ASSERT_TRUE(truth.Open("vtun0")) << std::strerror(errno);
  const int delays[] = {20, 150};
  // Both delays at once: a host held up by the slow one would show in the fast one's times.
  std::vector<ConcurrentRun> tools, pings;
  for (int delay : delays) {
    std::string target = "198.51.100." + std::to_string(delay);
    tools.push_back(ConcurrentRun{{"-n", "8", "-y", "50", target}});
    pings.push_back(ConcurrentRun{{"-n", "-c", "8", "-i", "0.05", target}, {"ping"}});
  }
  RunTogether(&tools);
  std::vector<EchoExchange> exchanges[] = {truth.To("198.51.100.20"), truth.To("198.51.100.150")};
  RunTogether(&pings);
  std::vector<EchoExchange> pingExchanges[] = {truth.To("198.51.100.20"),
                                               truth.To("198.51.100.150")};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(Describe(tools[i]));
    SCOPED_TRACE(Describe(pings[i]));
    EXPECT_EQ(tools[i].result.status, 0);
    std::vector<EchoLine> lines = ParseToolLines(tools[i].result.out);
    std::vector<EchoLine> peer = ParsePingLines(pings[i].result.out);
    ASSERT_EQ(lines.size(), 8u);
    ASSERT_EQ(peer.size(), 8u);
    ASSERT_EQ(exchanges[i].size(), 8u);
    std::vector<double> ours, theirs;
    int offByTwo = 0;
    for (size_t j = 0; j < lines.size(); ++j) {
      SCOPED_TRACE("request " + std::to_string(j + 1));
      ASSERT_TRUE(lines[j].reply);
      ASSERT_GE(exchanges[i][j].answeredNs, 0);
      double trueMs = exchanges[i][j].TrueMs();
      EXPECT_GE(trueMs, delays[i]);
      // The tool reads its clock just before the send, a few microseconds before the request
      // reaches the device; so a true time just short of a whole millisecond may show as the
      // next one. A busy machine may also hold the tool up between its clock and the device:
      // one line in the run may show that, no more.
      EXPECT_GE(lines[j].ms, std::floor(trueMs));
      offByTwo += lines[j].ms - trueMs >= 2.0 ? 1 : 0;
      ours.push_back(lines[j].ms - trueMs);
    }
    EXPECT_LE(offByTwo, 1);
    EXPECT_LT(Median(ours), 1.0);
    // ping's requests follow the tool's; each tool's error against its own truth, so that a
    // host late on one run and not on the other does not count.
    ASSERT_EQ(pingExchanges[i].size(), 16u);
    for (size_t j = 0; j < peer.size(); ++j) {
      ASSERT_GE(pingExchanges[i][8 + j].answeredNs, 0);
      theirs.push_back(peer[j].ms - pingExchanges[i][8 + j].TrueMs());
    }
    double error = Median(ours);
    double disagreement = Median(ours) - Median(theirs);
    std::printf("delay %d ms: vakto median error %+.3f ms, ping %+.3f ms (vakto - ping %+.3f)\n",
                delays[i], error, Median(theirs), disagreement);
    RecordProperty("delay" + std::to_string(delays[i]) + "_vakto_minus_true_ms",
                   std::to_string(error));
    RecordProperty("delay" + std::to_string(delays[i]) + "_vakto_minus_ping_ms",
                   std::to_string(disagreement));
    // The tool cuts to whole milliseconds where ping shows the fraction.
    EXPECT_LE(disagreement, 0.5);
    EXPECT_GE(disagreement, -1.0);
  }
}

// Two tools asking the same host at once: each takes only the answers to its own requests.
// The host answers by size, so a borrowed answer shows in TTL and time.
TEST_P(EchoPathTest, TwoToolsAtOnceKeepTheirOwnAnswers) {
  StartTestHosts({"--host", "198.51.100.50", "--answer", "bysize"});
  if (HasFatalFailure()) {
    return;
  }
  struct Tool {
    int size;
    int count;
  } tools[] = {{30, 4}, {2, 30}};  // 300 ms answers with TTL 30, 20 ms answers with TTL 2
  std::vector<ConcurrentRun> runs;
  for (const Tool& tool : tools) {
    runs.push_back(ConcurrentRun{{"-n", std::to_string(tool.count), "-l", std::to_string(tool.size),
                                  "-y", "0", "198.51.100.50"}});
  }
  RunTogether(&runs);
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(Describe(runs[i]));
    EXPECT_EQ(runs[i].result.status, 0);
    std::vector<EchoLine> lines = ParseToolLines(runs[i].result.out);
    ASSERT_EQ(lines.size(), static_cast<size_t>(tools[i].count));
    for (const EchoLine& line : lines) {
      ASSERT_TRUE(line.reply);
      EXPECT_EQ(line.ttl, tools[i].size);
      EXPECT_EQ(line.bytes, tools[i].size);
      EXPECT_GE(line.ms, tools[i].size * 10);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sockets, EchoPathTest,
                         testing::Values(SocketKind::kRaw, SocketKind::kDatagram), SocketKindName);

}  // namespace
