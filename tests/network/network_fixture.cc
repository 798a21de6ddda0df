/*
 * Support code for the network tests, run inside network and mount namespaces of the test's own.
 * NetworkTest::SetUp isolates the process, or skips the test when it cannot, and makes the working
 * folder that StartTool output, overlays and tool copies all live in; it must run before any other
 * fixture call. Helpers that start processes record them in children_, and OverlayFile records its
 * mounts in overlays_, so TearDown can kill, unmount and delete everything. RunTogether launches
 * tools at once and collects their results, which the parsers and CheckRun then check. EchoStamps
 * captures echo requests and replies on a device with kernel timestamps, so run times can be
 * measured from the first request on the wire.
 */
#include "network_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "proc_files.h"

namespace {

// Drops a trailing '\r' so output written with CRLF line ends parses the same; an unterminated
// last line is still kept, and empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(line);
  }
  return lines;
}

std::string Join(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    text += (text.empty() ? "" : " ") + word;
  }
  return text;
}

// The test process's own namespaces: nothing it sets up reaches the machine's.
std::string Isolate() {
  if (geteuid() != 0) {
    return "needs root: the tests make network namespaces, TUN devices and mounts";
  }
  if (access("/dev/net/tun", R_OK | W_OK) != 0) {
    return std::string("no TUN device: /dev/net/tun: ") + std::strerror(errno);
  }
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    return std::string("cannot make network and mount namespaces: ") + std::strerror(errno);
  }
  // In a new mount namespace, mounts can still propagate back to the machine's when "/" is shared;
  // making every mount private recursively keeps OverlayFile's bind mounts inside this namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("cannot make the mounts private: ") + std::strerror(errno);
  }
  // A fresh network namespace starts with loopback down.
  ToolRun up = RunTool({"ip", "link", "set", "lo", "up"}, {});
  if (up.status != 0) {
    return "cannot bring loopback up (is iproute2 installed?): " + up.err;
  }
  return "";
}

// Retries waitpid on EINTR so the child is always reaped, not left a zombie.
void KillAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

// Each line must be a reply or the failure text: a failure line yields an EchoLine whose reply
// stays false, and any other line is a test failure and is left out. The time may be negative.
std::vector<EchoLine> ParseToolLines(const std::string& out) {
  static const std::regex kReply(
      "Reply from ([0-9.]+): byte=([0-9]+) time:(-?[0-9]+)ms TTL:([0-9]+) at "
      "[0-9]{4}/[0-9]{2}/[0-9]{2}-[0-9]{2}:[0-9]{2}:[0-9]{2}");
  std::vector<EchoLine> lines;
  for (const std::string& text : SplitLines(out)) {
    std::smatch match;
    EchoLine line;
    if (std::regex_match(text, match, kReply)) {
      line.reply = true;
      line.from = match[1];
      line.bytes = std::stoi(match[2]);
      line.ms = std::stoi(match[3]);
      line.ttl = std::stoi(match[4]);
    } else if (text != "Failed to get response.") {
      ADD_FAILURE() << "not a report line: \"" << text << "\"";
      continue;
    }
    lines.push_back(line);
  }
  return lines;
}

std::vector<EchoLine> ParsePingLines(const std::string& out) {
  static const std::regex kAnswer(
      "[0-9]+ bytes from ([0-9.]+): icmp_seq=[0-9]+ ttl=([0-9]+) time=([0-9.]+) ms");
  static const std::regex kError("From ([0-9.]+) icmp_seq=[0-9]+ (.*)");
  std::vector<EchoLine> lines;
  for (const std::string& text : SplitLines(out)) {
    std::smatch match;
    EchoLine line;
    if (std::regex_match(text, match, kAnswer)) {
      line.reply = true;
      line.from = match[1];
      line.ttl = std::stoi(match[2]);
      line.ms = std::stod(match[3]);
      lines.push_back(line);
    } else if (std::regex_match(text, match, kError)) {
      line.from = match[1];
      lines.push_back(line);
    }
  }
  return lines;
}

// Takes the values by copy, so sorting leaves the caller's alone; returns -1 when empty. Even
// count: {1,3,5,7} gives half 2 and (3+5)/2 = 4.
double Median(std::vector<double> values) {
  if (values.empty()) {
    return -1;
  }
  std::sort(values.begin(), values.end());
  size_t half = values.size() / 2;
  return values.size() % 2 != 0 ? values[half] : (values[half - 1] + values[half]) / 2;
}

EchoStamps::~EchoStamps() {
  if (socket_ >= 0) {
    close(socket_);
  }
}

bool EchoStamps::Open(const std::string& device) {
  // SOCK_DGRAM on a packet socket strips the link-layer header, so Drain finds the IP header at
  // packet[0]; ETH_P_ALL captures both directions.
  socket_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
  if (socket_ < 0) {
    return false;
  }
  int on = 1;
  // 4 MiB so packets queued during a whole run are not dropped before Drain reads them;
  // SO_RCVBUFFORCE needs root, and its failure is ignored.
  int room = 4 << 20;
  setsockopt(socket_, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
  sockaddr_ll where;
  std::memset(&where, 0, sizeof where);
  where.sll_family = AF_PACKET;
  where.sll_protocol = htons(ETH_P_ALL);
  where.sll_ifindex = static_cast<int>(if_nametoindex(device.c_str()));
  // False when the device is unknown (index 0) or timestamping or binding fails; the socket then
  // stays open until the destructor.
  return where.sll_ifindex != 0 &&
         setsockopt(socket_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0 &&
         bind(socket_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
}

// Reads every queued packet without blocking until recvmsg fails with nothing left.
void EchoStamps::Drain() {
  uint8_t packet[65536];
  union {
    cmsghdr align;
    char bytes[256];
  } control;
  for (;;) {
    iovec part = {packet, sizeof packet};
    msghdr message;
    std::memset(&message, 0, sizeof message);
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof control.bytes;
    ssize_t got = recvmsg(socket_, &message, MSG_DONTWAIT);
    if (got < 0) {
      return;
    }
    // IHL is the low nibble in 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
    size_t header = static_cast<size_t>(packet[0] & 0x0f) * 4;
    // 28 is a minimal 20-byte IPv4 header plus the 8-byte ICMP header; only IPv4 protocol 1 (ICMP)
    // is kept.
    if (got < 28 || packet[0] >> 4 != 4 || packet[9] != 1 ||
        static_cast<size_t>(got) < header + 8) {
      continue;
    }
    const uint8_t* icmp = packet + header;
    // Only echo replies (type 0) and echo requests (type 8).
    if (icmp[0] != 0 && icmp[0] != 8) {
      continue;
    }
    // Stays -1 when no SCM_TIMESTAMPNS message came with the packet.
    int64_t stampNs = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec stamp;
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        stampNs = static_cast<int64_t>(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
      }
    }
    uint16_t identifier = static_cast<uint16_t>(icmp[4] << 8 | icmp[5]);
    uint16_t sequence = static_cast<uint16_t>(icmp[6] << 8 | icmp[7]);
    char address[INET_ADDRSTRLEN];
    if (icmp[0] == 8) {
      // A request is keyed by its destination address (header offset 16); a reply is keyed by its
      // source (offset 12), so both match the pinged host.
      inet_ntop(AF_INET, packet + 16, address, sizeof address);
      exchanges_.push_back(EchoExchange{address, identifier, sequence, stampNs, -1});
      continue;
    }
    inet_ntop(AF_INET, packet + 12, address, sizeof address);
    // Searched newest first, so a reused identifier and sequence match the latest request; only
    // the first reply's stamp is kept, and a reply with no request is dropped.
    for (auto it = exchanges_.rbegin(); it != exchanges_.rend(); ++it) {
      if (it->to == address && it->identifier == identifier && it->sequence == sequence) {
        if (it->answeredNs < 0) {
          it->answeredNs = stampNs;
        }
        break;
      }
    }
  }
}

std::vector<EchoExchange> EchoStamps::To(const std::string& address) {
  // Drains first so packets queued since the last call count; results keep capture order, so
  // front() is the earliest request.
  Drain();
  std::vector<EchoExchange> found;
  for (const EchoExchange& exchange : exchanges_) {
    if (exchange.to == address) {
      found.push_back(exchange);
    }
  }
  return found;
}

// /proc/self/net reflects this process's network namespace. Returns the uid column, the eighth
// field, of each socket in the table.
std::vector<int> IcmpSocketOwners(const std::string& kind) {
  std::ifstream table("/proc/self/net/" + kind);
  std::vector<int> owners;
  std::string line;
  std::getline(table, line);  // column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    int uid = -1;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid;
    // A raw socket's "port" is its protocol; ICMP is 1.
    if (kind != "raw" || local.ends_with(":0001")) {
      owners.push_back(uid);
    }
  }
  return owners;
}

void NetworkTest::SetUp() {
  std::string problem = Isolate();
  if (!problem.empty()) {
    GTEST_SKIP() << problem;
  }
  // mkdtemp makes the folder owner-only; 0755 lets users other than root reach what is put in it,
  // such as ToolForEveryone's copies.
  char pattern[] = "/tmp/vakto-network-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr) << std::strerror(errno);
  dir_ = pattern;
  chmod(dir_.c_str(), 0755);
}

void NetworkTest::TearDown() {
  // Children die before the unmounts so none holds an overlaid file; mounts come off newest first,
  // detached lazily so a busy one still goes.
  for (pid_t pid : children_) {
    KillAndReap(pid);
  }
  children_.clear();
  for (auto it = overlays_.rbegin(); it != overlays_.rend(); ++it) {
    umount2(it->c_str(), MNT_DETACH);
  }
  overlays_.clear();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

void NetworkTest::StartTestHosts(const std::vector<std::string>& hostOptions) {
  int ready[2];
  // Readiness pipe: the host writes "ready\n" on its standard output.
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  std::vector<std::string> words = {NETWORK_TEST_HOST, "--tun", "vtun0"};
  words.insert(words.end(), hostOptions.begin(), hostOptions.end());
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test that died
    // dup2 clears close-on-exec on fd 1, so only this copy of the write end survives execv.
    dup2(ready[1], 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  children_.push_back(pid);
  // Without closing the parent's write end, read would block forever if the host died before
  // writing; now it returns 0 and the assertion fails.
  close(ready[1]);
  char said[16] = {};
  // At most 15 bytes, leaving the buffer null-terminated for ASSERT_STREQ.
  ssize_t got = read(ready[0], said, sizeof said - 1);
  close(ready[0]);
  ASSERT_GT(got, 0) << "network_test_host did not start: " << Join(words);
  ASSERT_STREQ(said, "ready\n");

  // A /32 on the TUN device plus routes with an explicit source, so packets for both test prefixes
  // go to the host from 192.0.2.1.
  Command({"ip", "addr", "add", "192.0.2.1/32", "dev", "vtun0"});
  Command({"ip", "link", "set", "vtun0", "up"});
  Command({"ip", "route", "add", "198.51.100.0/24", "dev", "vtun0", "src", "192.0.2.1"});
  Command({"ip", "route", "add", "203.0.113.0/24", "dev", "vtun0", "src", "192.0.2.1"});
}

void NetworkTest::SetPingGroupRange(const std::string& range) {
  ASSERT_TRUE(WriteProcFile("/proc/sys/net/ipv4/ping_group_range", range))
      << "cannot set ping_group_range: " << std::strerror(errno);
}

// The child holds a new network namespace for as long as it lives, pausing forever; Command
// reaches it through nsenter by its pid. Returns the pid, or -1 when fork fails; every failure is
// recorded with ADD_FAILURE for the caller's HasFailure check.
pid_t NetworkTest::NewNamespace() {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return -1;
  }
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    char ok = unshare(CLONE_NEWNET) == 0 ? '1' : '0';
    if (write(ready[1], &ok, 1) != 1 || ok != '1') {
      _exit(1);
    }
    for (;;) {
      pause();
    }
  }
  close(ready[1]);
  char ok = '0';
  // With pid < 0 the short-circuit skips the read.
  if (pid < 0 || read(ready[0], &ok, 1) != 1 || ok != '1') {
    ADD_FAILURE() << "cannot make another network namespace";
  }
  close(ready[0]);
  if (pid > 0) {
    children_.push_back(pid);
  }
  return pid;
}

// inNamespace 0 runs in the test's own namespace. EXPECT, not ASSERT, lets setup go on so the
// caller can check HasFailure once.
void NetworkTest::Command(const std::vector<std::string>& argv, pid_t inNamespace) {
  std::vector<std::string> command;
  if (inNamespace != 0) {
    command = {"nsenter", "-t", std::to_string(inNamespace), "-n"};
  }
  ToolRun run = RunTool(argv, command);
  EXPECT_EQ(run.status, 0) << Join(command) << " " << Join(argv) << ": " << run.err;
}

// Polls every 2 ms. sample runs once, at the first poll at or after sampleAtSeconds while some
// tool is still running; if all end sooner it never runs.
void NetworkTest::RunTogether(std::vector<ConcurrentRun>* runs, double limitSeconds,
                              double sampleAtSeconds, void (*sample)(void*), void* sampleContext) {
  using Clock = std::chrono::steady_clock;
  std::vector<pid_t> pids;
  auto start = Clock::now();
  for (size_t i = 0; i < runs->size(); ++i) {
    std::string base = dir_ + "/run" + std::to_string(i);
    pids.push_back(StartTool((*runs)[i].args, base + ".out", base + ".err", (*runs)[i].command));
  }
  size_t left = runs->size();
  bool sampled = sample == nullptr;
  while (left > 0) {
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (!sampled && elapsed >= sampleAtSeconds) {
      sample(sampleContext);
      sampled = true;
    }
    for (size_t i = 0; i < runs->size(); ++i) {
      if (pids[i] <= 0) {
        continue;
      }
      int raw = 0;
      pid_t done = waitpid(pids[i], &raw, WNOHANG);
      // Still running and within the limit: poll again later.
      if (done == 0 && elapsed < limitSeconds) {
        continue;
      }
      if (done == 0) {
        // A killed tool reports 128 + 9 = 137.
        ADD_FAILURE() << "still running after " << limitSeconds << " s: " << Join((*runs)[i].args);
        kill(pids[i], SIGKILL);
        waitpid(pids[i], &raw, 0);
      }
      timespec ended;
      // Wall-clock time, the same clock as SO_TIMESTAMPNS packet stamps, so CheckRun can subtract
      // one from the other.
      clock_gettime(CLOCK_REALTIME, &ended);
      (*runs)[i].endedNs = static_cast<int64_t>(ended.tv_sec) * 1000000000 + ended.tv_nsec;
      ToolRun& result = (*runs)[i].result;
      result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      // Measured from before the first launch, so it includes start-up and up to one poll
      // interval.
      result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
      std::string base = dir_ + "/run" + std::to_string(i);
      result.out = ReadFile(base + ".out");
      result.err = ReadFile(base + ".err");
      pids[i] = -1;
      --left;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The overlay is visible only in this mount namespace. The backing file's path is returned so a
// test can rewrite it in place and the overlaid path shows the change.
std::string NetworkTest::OverlayFile(const std::string& path, const std::string& text) {
  std::string source = dir_ + "/overlay" + std::to_string(overlays_.size());
  WriteFile(source, text);
  chmod(source.c_str(), 0644);
  if (mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    ADD_FAILURE() << "bind mount over " << path << ": " << std::strerror(errno);
  } else {
    overlays_.push_back(path);
  }
  return source;
}

// Copies the tool and the ICMP library into the open folder with world-readable modes.
std::string NetworkTest::ToolForEveryone() {
  namespace fs = std::filesystem;
  std::string tool = dir_ + "/vakto";
  std::error_code error;
  fs::copy_file(VAKTO_BINARY, tool, fs::copy_options::overwrite_existing, error);
  EXPECT_FALSE(error) << "copy " << VAKTO_BINARY << ": " << error.message();
  fs::copy_file(ICMP_LIBRARY, dir_ + "/icmp.so", fs::copy_options::overwrite_existing, error);
  EXPECT_FALSE(error) << "copy " << ICMP_LIBRARY << ": " << error.message();
  chmod(tool.c_str(), 0755);
  chmod((dir_ + "/icmp.so").c_str(), 0644);
  return tool;
}

std::string SocketKindName(const testing::TestParamInfo<SocketKind>& info) {
  return info.param == SocketKind::kRaw ? "RawSocket" : "DatagramSocket";
}

void PrintTo(SocketKind kind, std::ostream* out) {
  *out << (kind == SocketKind::kRaw ? "raw" : "datagram");
}

bool HavePing() { return access("/usr/bin/ping", X_OK) == 0 || access("/bin/ping", X_OK) == 0; }

std::string Describe(const ConcurrentRun& run) {
  std::string text = Join(run.command) + " " + Join(run.args);
  return text + "\n--- stdout:\n" + run.result.out + "--- stderr:\n" + run.result.err +
         "--- status " + std::to_string(run.result.status) + " after " +
         std::to_string(run.result.seconds) + " s";
}

// An empty answeredBy entry expects a failure line at that position; a negative ttl accepts any
// TTL.
void CheckRun(const ConcurrentRun& run, const Expected& want, int64_t firstSentNs) {
  SCOPED_TRACE(Describe(run));
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.err, "");
  std::vector<EchoLine> lines = ParseToolLines(run.result.out);
  ASSERT_EQ(lines.size(), want.answeredBy.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i + 1));
    if (want.answeredBy[i].empty()) {
      EXPECT_FALSE(lines[i].reply) << "took something else for the answer";
      continue;
    }
    ASSERT_TRUE(lines[i].reply);
    EXPECT_EQ(lines[i].from, want.answeredBy[i]);
    EXPECT_EQ(lines[i].bytes, 32);
    EXPECT_GE(lines[i].ms, 0);
    if (want.ttl >= 0) {
      EXPECT_EQ(lines[i].ttl, want.ttl);
    }
  }
  EXPECT_GE(run.result.seconds, want.minSeconds);
  // When the first request's capture stamp is known and precedes the end, the upper bound runs
  // from that request, leaving process start-up out; minSeconds always counts from launch.
  if (firstSentNs > 0 && run.endedNs > firstSentNs) {
    EXPECT_LT((run.endedNs - firstSentNs) / 1e9, want.maxSeconds) << "from the first request";
  } else {
    EXPECT_LT(run.result.seconds, want.maxSeconds);
  }
}

void EchoPathTest::SetUp() {
  NetworkTest::SetUp();
  if (IsSkipped()) {
    return;
  }
  // Root may always open raw sockets, so only a closed range makes the library use them.
  SetPingGroupRange(GetParam() == SocketKind::kRaw ? "1 0" : "0 2147483647");
}

void EchoPathTest::RunCases(const std::vector<Expected>& cases, double limitSeconds) {
  std::vector<ConcurrentRun> runs;
  for (const Expected& want : cases) {
    runs.push_back(ConcurrentRun{want.args});
  }
  // Each case pings an address of its own; those behind the test hosts' device are seen there.
  EchoStamps requests;
  // Opened before launch so every request is captured; when the device does not exist, CheckRun
  // falls back to launch-relative timing.
  bool stamped = requests.Open("vtun0");
  // Half a second in, the tools are waiting for answers, so their sockets are open to be counted.
  RunTogether(&runs, limitSeconds, 0.5, &EchoPathTest::CheckSocketKind, this);
  for (size_t i = 0; i < cases.size(); ++i) {
    std::vector<EchoExchange> sent;
    if (stamped) {
      // Each case's last argument is its address.
      sent = requests.To(cases[i].args.back());
    }
    CheckRun(runs[i], cases[i], sent.empty() ? -1 : sent.front().sentNs);
  }
}

// Static so RunTogether can call it through a plain function pointer with the test as context.
void EchoPathTest::CheckSocketKind(void* self) {
  auto* test = static_cast<EchoPathTest*>(self);
  size_t raw = IcmpSocketOwners("raw").size();
  size_t datagram = IcmpSocketOwners("icmp").size();
  if (test->GetParam() == SocketKind::kRaw) {
    EXPECT_GT(raw, 0u) << "no raw ICMP socket open while the tools wait";
    EXPECT_EQ(datagram, 0u);
  } else {
    EXPECT_GT(datagram, 0u) << "no datagram ICMP socket open while the tools wait";
    EXPECT_EQ(raw, 0u);
  }
}
