// vakto-report --compare on logs of real runs along one path of kernel routers:
//
//   test 192.0.2.1 --- 192.0.2.2 gw 198.51.100.1 --- 198.51.100.2 router 203.0.113.1
//                                                      --- 203.0.113.10 far
//
// Three vakto processes ping gw, router and far at once; the link between gw and router is
// cut for a while (gw drops what it would send across it, without a word) and restored. The
// report must say "between gw and router" for that stretch, and nothing else.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "network_fixture.h"

namespace {

using nlohmann::json;

std::size_t Count(const std::string& text, const std::string& word) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(word, at)) != std::string::npos; at += word.size()) ++n;
  return n;
}

class ReportPathTest : public NetworkTest {
 protected:
  // Waits, up to a generous limit, until done() holds; polls the logs twice a second.
  template <typename Done>
  bool WaitFor(Done done, int limitSeconds = 60) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return done();
  }
};

TEST_F(ReportPathTest, ACutLinkIsBetweenTheGatewayAndTheRouter) {
  const pid_t gw = NewNamespace(), router = NewNamespace(), far = NewNamespace();
  ASSERT_FALSE(HasFailure());
  const std::string gwPid = std::to_string(gw), routerPid = std::to_string(router),
                    farPid = std::to_string(far);
  Command({"ip", "link", "add", "vk0", "type", "veth", "peer", "name", "vk1", "netns", gwPid});
  Command({"ip", "addr", "add", "192.0.2.1/24", "dev", "vk0"});
  Command({"ip", "link", "set", "vk0", "up"});
  Command({"ip", "route", "add", "198.51.100.0/24", "via", "192.0.2.2"});
  Command({"ip", "route", "add", "203.0.113.0/24", "via", "192.0.2.2"});

  Command({"ip", "link", "set", "lo", "up"}, gw);
  Command({"ip", "addr", "add", "192.0.2.2/24", "dev", "vk1"}, gw);
  Command({"ip", "link", "set", "vk1", "up"}, gw);
  Command({"ip", "link", "add", "vg0", "type", "veth", "peer", "name", "vg1", "netns", routerPid},
          gw);
  Command({"ip", "addr", "add", "198.51.100.1/24", "dev", "vg0"}, gw);
  Command({"ip", "link", "set", "vg0", "up"}, gw);
  Command({"ip", "route", "add", "203.0.113.0/24", "via", "198.51.100.2"}, gw);
  // While the link is down, what would cross it falls to these and is dropped without a word
  // (no "unreachable" answer): a silent cut, as a dead line behind a gateway.
  Command({"ip", "route", "add", "blackhole", "198.51.100.0/24", "metric", "1000"}, gw);
  Command({"ip", "route", "add", "blackhole", "203.0.113.0/24", "metric", "1000"}, gw);
  Command({"sysctl", "-qw", "net.ipv4.ip_forward=1"}, gw);

  Command({"ip", "link", "set", "lo", "up"}, router);
  Command({"ip", "addr", "add", "198.51.100.2/24", "dev", "vg1"}, router);
  Command({"ip", "link", "set", "vg1", "up"}, router);
  Command({"ip", "link", "add", "vr0", "type", "veth", "peer", "name", "vr1", "netns", farPid},
          router);
  Command({"ip", "addr", "add", "203.0.113.1/24", "dev", "vr0"}, router);
  Command({"ip", "link", "set", "vr0", "up"}, router);
  Command({"ip", "route", "add", "default", "via", "198.51.100.1"}, router);
  Command({"sysctl", "-qw", "net.ipv4.ip_forward=1"}, router);

  Command({"ip", "link", "set", "lo", "up"}, far);
  Command({"ip", "addr", "add", "203.0.113.10/24", "dev", "vr1"}, far);
  Command({"ip", "link", "set", "vr1", "up"}, far);
  Command({"ip", "route", "add", "default", "via", "203.0.113.1"}, far);
  ASSERT_FALSE(HasFailure()) << "the namespaces could not be set up";

  const std::vector<std::pair<std::string, std::string>> targets = {
      {"gw", "192.0.2.2"}, {"router", "198.51.100.2"}, {"far", "203.0.113.10"}};
  std::vector<pid_t> runs;
  std::vector<std::string> logs;
  for (const auto& [label, address] : targets) {
    logs.push_back(dir_ + "/" + label + ".log");
    runs.push_back(StartTool({"-t", "-x", logs.back(), address}, dir_ + "/" + label + ".out",
                             dir_ + "/" + label + ".err"));
  }
  const auto log = [&](std::size_t i) { return ReadFile(logs[i]); };
  const auto answered = [&](std::size_t i) { return Count(log(i), "Reply from "); };
  const auto failed = [&](std::size_t i) { return Count(log(i), "Failed to get response."); };
  // Answers after the last unanswered request in log i.
  const auto answeredSinceFailure = [&](std::size_t i) {
    const std::string text = log(i);
    const std::size_t last = text.rfind("Failed to get response.");
    return Count(last == std::string::npos ? text : text.substr(last), "Reply from ");
  };

  bool ok = WaitFor([&] { return answered(0) >= 4 && answered(1) >= 4 && answered(2) >= 4; });
  EXPECT_TRUE(ok) << "no answers before the cut";
  if (ok) {
    Command({"ip", "link", "set", "vg0", "down"}, gw);
    ok = WaitFor([&] { return failed(1) >= 2 && failed(2) >= 2; });
    EXPECT_TRUE(ok) << "router and far did not go silent";
    Command({"ip", "link", "set", "vg0", "up"}, gw);
    Command({"ip", "route", "replace", "203.0.113.0/24", "via", "198.51.100.2"}, gw);
    Command({"ip", "route", "replace", "default", "via", "198.51.100.1"}, router);
    ok =
        ok && WaitFor([&] { return answeredSinceFailure(1) >= 4 && answeredSinceFailure(2) >= 4; });
    EXPECT_TRUE(ok) << "router and far did not answer again";
  }
  for (pid_t pid : runs) kill(pid, SIGTERM);
  for (pid_t pid : runs) WaitTool(pid);
  ASSERT_TRUE(ok) << "gw:\n" << log(0) << "router:\n" << log(1) << "far:\n" << log(2);
  EXPECT_EQ(failed(0), 0u) << log(0);

  const ToolRun report =
      RunTool({"--compare", "--json", logs[0], logs[1], logs[2]}, {REPORT_BINARY});
  ASSERT_EQ(report.status, 0) << report.err;
  const json j = json::parse(report.out);
  ASSERT_EQ(j["incidents"].size(), 1u) << j["incidents"].dump(1) << "\ngw:\n"
                                       << log(0) << "router:\n"
                                       << log(1) << "far:\n"
                                       << log(2);
  const json& incident = j["incidents"][0];
  EXPECT_EQ(incident["where"], "between gw and router");
  EXPECT_EQ(incident["silent"], json({"router", "far"}));
  EXPECT_EQ(incident["answering"], json({"gw"}));
  EXPECT_EQ(incident["unknown"], json::array());
  // The incident lies between the last answers before the cut and the first after it.
  EXPECT_TRUE(incident["after"].is_string() && incident["before"].is_string()) << incident;
  EXPECT_GE(incident["seconds"].get<int>(), 5) << incident;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(j["series"][i]["label"], targets[i].first);
    EXPECT_EQ(j["series"][i]["byAddress"].size(), 1u) << j["series"][i];
  }
}

}  // namespace
