// A second witness: real kernel network stacks in namespaces of their own, joined by veth
// pairs, in place of the scripted host. What they send is what the tool meets on a real LAN.
//
//   test namespace 192.0.2.1 --- 192.0.2.2 router 198.51.100.1 --- 198.51.100.10 far host
//
// The router forwards, ignores echo requests itself and has no way to 203.0.113.0/24; the far
// host answers with a TTL of 128, one less when it reaches the tool. The far link carries at
// most 1280 bytes a packet, the near one 1500.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "network_fixture.h"

namespace {

class KernelHostsTest : public EchoPathTest {
 public:
  void SetUp() override {
    EchoPathTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    pid_t router = NewNamespace();
    pid_t far = NewNamespace();
    ASSERT_FALSE(HasFailure());
    std::string routerPid = std::to_string(router), farPid = std::to_string(far);

    Command(
        {"ip", "link", "add", "vk0", "type", "veth", "peer", "name", "vk1", "netns", routerPid});
    Command({"ip", "addr", "add", "192.0.2.1/24", "dev", "vk0"});
    Command({"ip", "link", "set", "vk0", "up"});
    Command({"ip", "route", "add", "198.51.100.0/24", "via", "192.0.2.2"});
    Command({"ip", "route", "add", "203.0.113.0/24", "via", "192.0.2.2"});

    Command({"ip", "link", "set", "lo", "up"}, router);
    Command({"ip", "addr", "add", "192.0.2.2/24", "dev", "vk1"}, router);
    Command({"ip", "link", "set", "vk1", "up"}, router);
    Command({"ip", "link", "add", "vr0", "type", "veth", "peer", "name", "vr1", "netns", farPid},
            router);
    Command({"ip", "addr", "add", "198.51.100.1/24", "dev", "vr0"}, router);
    Command({"ip", "link", "set", "vr0", "mtu", "1280"}, router);
    Command({"ip", "link", "set", "vr0", "up"}, router);
    Command({"ip", "route", "add", "unreachable", "203.0.113.0/24"}, router);
    Command({"sysctl", "-qw", "net.ipv4.ip_forward=1"}, router);
    Command({"sysctl", "-qw", "net.ipv4.icmp_echo_ignore_all=1"}, router);

    Command({"ip", "link", "set", "lo", "up"}, far);
    Command({"ip", "addr", "add", "198.51.100.10/24", "dev", "vr1"}, far);
    Command({"ip", "link", "set", "vr1", "mtu", "1280"}, far);
    Command({"ip", "link", "set", "vr1", "up"}, far);
    Command({"ip", "route", "add", "default", "via", "198.51.100.1"}, far);
    Command({"sysctl", "-qw", "net.ipv4.ip_default_ttl=128"}, far);
  }
};

TEST_P(KernelHostsTest, ForwardedAnswerRouterErrorAndSilence) {
  ASSERT_FALSE(HasFailure()) << "the namespaces could not be set up";
  RunCases({
      {{"-n", "2", "-y", "0", "198.51.100.10"}, {"198.51.100.10", "198.51.100.10"}, 127, 0, 3},
      {{"-n", "1", "-y", "0", "203.0.113.5"}, {"192.0.2.2"}, -1, 0, 3},
      {{"-n", "1", "-y", "0", "192.0.2.2"}, {""}, -1, 5.0, 5.3},
  });

  SKIP_WITHOUT_PING();
  std::vector<ConcurrentRun> pings = {
      ConcurrentRun{{"-n", "-c", "1", "-W", "2", "198.51.100.10"}, {"ping"}},
      ConcurrentRun{{"-n", "-c", "1", "-W", "2", "203.0.113.5"}, {"ping"}},
  };
  RunTogether(&pings);
  const char* from[] = {"198.51.100.10", "192.0.2.2"};
  for (size_t i = 0; i < pings.size(); ++i) {
    SCOPED_TRACE(Describe(pings[i]));
    std::vector<EchoLine> lines = ParsePingLines(pings[i].result.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].from, from[i]);
    EXPECT_EQ(lines[0].reply, i == 0);
    EXPECT_EQ(lines[0].ttl, i == 0 ? 127 : -1);
  }
}

// Requests too large for the far link: sent without Don't Fragment, as the tool's requests
// are, the router splits them and the far host answers them; the router's "fragmentation
// needed" is the answer only to a caller whose IP options ask for Don't Fragment.
TEST_P(KernelHostsTest, LargeRequestsCrossASmallerLink) {
  ASSERT_FALSE(HasFailure()) << "the namespaces could not be set up";
  const int sizes[] = {1400, 1472};  // 1472: the largest that fits the near link whole
  std::vector<ConcurrentRun> tools;
  for (int size : sizes) {
    tools.push_back(
        ConcurrentRun{{"-n", "2", "-y", "0", "-l", std::to_string(size), "198.51.100.10"}});
  }
  RunTogether(&tools);
  for (size_t i = 0; i < tools.size(); ++i) {
    SCOPED_TRACE(Describe(tools[i]));
    EXPECT_EQ(tools[i].result.status, 0);
    std::vector<EchoLine> lines = ParseToolLines(tools[i].result.out);
    ASSERT_EQ(lines.size(), 2u);
    for (const EchoLine& line : lines) {
      EXPECT_TRUE(line.reply);
      EXPECT_EQ(line.from, "198.51.100.10");
      EXPECT_EQ(line.bytes, sizes[i]);
      EXPECT_EQ(line.ttl, 127);
    }
  }

  // Through the library: IP_FLAG_DF is 2. Each request asking for it gets the router's error
  // (IP_PACKET_TOO_BIG), whatever the kernel learned of the path from the one before, and
  // each that does not gets the far host's answer; TTL 1 gets the router's time exceeded
  // (IP_TTL_EXPIRED_TRANSIT). Options change from request to request, on new handles (which
  // reuse the last one's socket) and on one handle.
  const char* want[] = {"1 11009 192.0.2.2 ", "1 0 198.51.100.10 ", "1 11013 192.0.2.2 ",
                        "1 0 198.51.100.10 "};
  for (const char* handles : {"each", "one-handle"}) {
    std::vector<ConcurrentRun> client = {
        ConcurrentRun{{ICMP_LIBRARY, "198.51.100.10", "1400", "2/0,0/0,0/1,0/0", "8", "0", handles},
                      {NETWORK_LIBRARY_CLIENT}}};
    RunTogether(&client);
    SCOPED_TRACE(Describe(client[0]));
    EXPECT_EQ(client[0].result.status, 0);
    std::istringstream out(client[0].result.out);
    size_t answered = 0;
    for (std::string line; std::getline(out, line); ++answered) {
      const char* expected = want[answered % 4];
      EXPECT_EQ(line.substr(0, std::strlen(expected)), expected) << "request " << answered + 1;
    }
    EXPECT_EQ(answered, 8u);
  }
}

INSTANTIATE_TEST_SUITE_P(Sockets, KernelHostsTest,
                         testing::Values(SocketKind::kRaw, SocketKind::kDatagram), SocketKindName);

}  // namespace
