// A scripted remote network for the tests: owns a TUN device and plays the hosts behind it.
// Each --host gives one address and how it treats the echo requests routed to it, so a test
// can show the tool delay, silence, router errors and hostile traffic that loopback cannot.
//
//   network_test_host --tun NAME [--host ADDRESS [option...]]...
//
// Options of the host before them:
//   --ttl N            TTL of its answers (default 64)
//   --delay MS         answer after MS milliseconds (default 0); other packets are not held up
//   --router ADDRESS   the router that sends unreach and exceeded (default 198.51.100.254)
//   --ip-options HEX   IP options (hex bytes, padded with end-of-list to whole words) in the
//                      header of every packet it sends and of the request its errors quote
//   --answer LIST      what it does with its 1st, 2nd, ... request, comma-separated, the last
//                      repeating (default echo):
//       echo      answer after the delay
//       silent    nothing
//       unreach   destination unreachable (host unreachable) from the router
//       exceeded  time exceeded in transit from the router
//       toobig    fragmentation needed (next link 1280 bytes) from the router
//       late      the right answer, but 5600 ms later, after the sender gave up
//       dup       answer, then copies of that same answer every 100 ms for 12 s
//       wrongid   answers with a wrong identifier every 100 ms for 6 s, never the right one
//       wrongseq  answers with sequence numbers one off, likewise
//       badsum    the right answer with a broken ICMP checksum, likewise
//       stray     echo replies with identifiers and sequences nobody sent, from this host and
//                 from 203.0.113.77, likewise
//       bysize    answer with a TTL of the data length and after 10 ms per data byte
//       count     answer with a TTL of the request's number at this host (1, 2, ...)
//       elsewhere the right answer, but from 203.0.113.99
//       burst     1000 echo replies with other identifiers 1000 ms later, the right answer
//                 500 ms after them
//       fakeerr   errors that quote a TCP segment, a UDP datagram and other echo requests to
//                 this host, laid out to look like ours in the bytes they share, every 100 ms
//                 for 6 s
//       flood     from now on for 8.5 s, 30,000 packets a second of what a kept socket may
//                 gather: echo replies with the sender's identifier and its earlier sequence
//                 numbers, router errors quoting its earlier requests, errors quoting a UDP
//                 datagram, and echo replies with other identifiers
//       replyflood the same without the errors: nothing that leaves an error pending on the
//                 sender's socket, only what fills its queue
//                 Actions joined by "+" are all done for the same request.
//
// Writes "ready" on standard output once the device exists; runs until killed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <queue>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kLateMs = 5600;
constexpr int64_t kRepeatMs = 100;
constexpr int64_t kJunkForMs = 6000;
constexpr int64_t kDupForMs = 12000;
constexpr int kBurstSize = 1000;
constexpr int64_t kBurstMs = 1000;
constexpr int64_t kAfterBurstMs = 500;
constexpr int64_t kFloodForMs = 8500;
constexpr int64_t kFloodPerSecond = 30000;

struct Host {
  int ttl = 64;
  int64_t delayMs = 0;
  uint32_t router = 0;
  std::vector<std::string> answers{"echo"};
  std::vector<uint8_t> ipOptions;
  size_t requestsSeen = 0;
  std::vector<uint16_t> sequencesSeen;  // of the requests before the one being answered
};

struct Send {
  int64_t atNs;
  std::vector<uint8_t> packet;
  bool operator<(const Send& other) const { return atNs > other.atNs; }  // earliest first
};

std::map<uint32_t, Host> hosts;
std::priority_queue<Send> pending;
std::mt19937 randomBits(12345);

// The flood in progress: written straight to the device at its own pace, not through pending,
// which would hold hundreds of thousands of packets.
struct Flood {
  int64_t startNs = 0;
  int64_t endNs = 0;
  uint64_t sent = 0;
  bool errors = true;
  std::vector<std::vector<uint8_t>> mix;  // packets sent in turn
} flood;

int64_t NowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

uint16_t Checksum(const uint8_t* bytes, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2) {
    sum += static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
  }
  if (length % 2 != 0) {
    sum += static_cast<uint32_t>(bytes[length - 1] << 8);
  }
  while (sum >> 16 != 0) {
    sum = (sum & 0xffff) + (sum >> 16);
  }
  return static_cast<uint16_t>(~sum);
}

void Put16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// An IPv4 packet around a payload, with options in its header; addresses in network byte
// order.
std::vector<uint8_t> IpPacket(uint32_t source, uint32_t destination, int ttl,
                              const std::vector<uint8_t>& payload,
                              const std::vector<uint8_t>& options = {}, uint8_t protocol = 1) {
  size_t headerLength = 20 + options.size();
  std::vector<uint8_t> packet(headerLength + payload.size());
  packet[0] = static_cast<uint8_t>(0x40 | headerLength / 4);
  Put16(&packet[2], static_cast<uint16_t>(packet.size()));
  Put16(&packet[4], static_cast<uint16_t>(randomBits()));
  packet[8] = static_cast<uint8_t>(ttl);
  packet[9] = protocol;
  std::memcpy(&packet[12], &source, 4);
  std::memcpy(&packet[16], &destination, 4);
  std::copy(options.begin(), options.end(), packet.begin() + 20);
  Put16(&packet[10], Checksum(packet.data(), headerLength));
  std::copy(payload.begin(), payload.end(), packet.begin() + static_cast<long>(headerLength));
  return packet;
}

// How a router quotes the request (its IP header, with options added, and the first 8 bytes
// after it), with protocol and those 8 bytes replaced.
std::vector<uint8_t> Quote(const uint8_t* request, const std::vector<uint8_t>& options,
                           uint8_t protocol, const std::vector<uint8_t>& first8) {
  size_t headerLength = static_cast<size_t>(request[0] & 0x0f) * 4;
  std::vector<uint8_t> quoted(request, request + headerLength);
  quoted.insert(quoted.end(), options.begin(), options.end());
  quoted[0] = static_cast<uint8_t>(0x40 | quoted.size() / 4);
  Put16(&quoted[2], static_cast<uint16_t>(Get16(request + 2) + options.size()));
  quoted[9] = protocol;
  Put16(&quoted[10], 0);
  Put16(&quoted[10], Checksum(quoted.data(), quoted.size()));
  quoted.insert(quoted.end(), first8.begin(), first8.end());
  return quoted;
}

// An error from router about the packet whose IP header and first 8 payload bytes are given.
std::vector<uint8_t> RouterError(uint8_t type, uint8_t code, const std::vector<uint8_t>& quoted,
                                 uint32_t router, uint32_t destination, const Host& host) {
  std::vector<uint8_t> error(8);
  error[0] = type;
  error[1] = code;
  error.insert(error.end(), quoted.begin(), quoted.end());
  Put16(&error[2], Checksum(error.data(), error.size()));
  return IpPacket(router, destination, host.ttl, error, host.ipOptions);
}

std::vector<uint8_t> EchoReply(uint16_t identifier, uint16_t sequence, const uint8_t* data,
                               size_t dataLength) {
  std::vector<uint8_t> icmp(8 + dataLength);
  Put16(&icmp[4], identifier);
  Put16(&icmp[6], sequence);
  if (dataLength > 0) {
    std::memcpy(&icmp[8], data, dataLength);
  }
  Put16(&icmp[2], Checksum(icmp.data(), icmp.size()));
  return icmp;
}

void Schedule(int64_t atNs, std::vector<uint8_t> packet) {
  pending.push(Send{atNs, std::move(packet)});
}

// The same packet now and then every kRepeatMs until forMs have passed.
void Repeat(int64_t nowNs, int64_t forMs, const std::vector<uint8_t>& packet) {
  for (int64_t t = 0; t <= forMs; t += kRepeatMs) {
    Schedule(nowNs + t * kMs, packet);
  }
}

// What the flood sends, about the requests to this host before the one just received (whose
// own answer must stay the only one that fits it).
void RefreshFloodMix(const uint8_t* request, uint32_t hostAddress, uint32_t sender,
                     const Host& host) {
  size_t headerLength = static_cast<size_t>(request[0] & 0x0f) * 4;
  const uint8_t* icmp = request + headerLength;
  uint16_t identifier = Get16(icmp + 4);
  const uint8_t data[32] = {};
  flood.mix.clear();
  for (size_t i = 0; i + 1 < host.sequencesSeen.size(); ++i) {
    uint16_t old = host.sequencesSeen[i];
    flood.mix.push_back(
        IpPacket(hostAddress, sender, host.ttl, EchoReply(identifier, old, data, sizeof data)));
    if (!flood.errors) {
      continue;
    }
    std::vector<uint8_t> head(icmp, icmp + 8);
    Put16(&head[2], 0);
    Put16(&head[6], old);
    flood.mix.push_back(RouterError(3, 1, Quote(request, {}, 1, head), host.router, sender, host));
  }
  if (flood.errors) {
    std::vector<uint8_t> udp(icmp, icmp + 8);
    flood.mix.push_back(RouterError(3, 3, Quote(request, {}, 17, udp), host.router, sender, host));
  }
  flood.mix.push_back(
      IpPacket(hostAddress, sender, host.ttl,
               EchoReply(static_cast<uint16_t>(identifier ^ 0x8001), 1, data, sizeof data)));
}

// Writes what the flood owes by now; returns when it next owes a packet, or -1 when it is over.
int64_t FloodOn(int tun, int64_t nowNs) {
  if (nowNs >= flood.endNs || flood.mix.empty()) {
    return -1;
  }
  uint64_t owed = static_cast<uint64_t>((nowNs - flood.startNs) * kFloodPerSecond / 1000000000);
  for (int written = 0; flood.sent < owed && written < 64; ++written, ++flood.sent) {
    const std::vector<uint8_t>& out = flood.mix[flood.sent % flood.mix.size()];
    if (write(tun, out.data(), out.size()) < 0 && errno != EIO) {
      std::fprintf(stderr, "network_test_host: write: %s\n", std::strerror(errno));
    }
  }
  // In batches a millisecond apart: a wake-up for every packet would cost more than the writes.
  int64_t nextNs =
      flood.startNs + static_cast<int64_t>(flood.sent + 1) * 1000000000 / kFloodPerSecond;
  return std::max(nextNs, nowNs + kMs);
}

void Answer(const uint8_t* request, size_t length, int64_t nowNs) {
  size_t headerLength = static_cast<size_t>(request[0] & 0x0f) * 4;
  uint32_t source, destination;
  std::memcpy(&source, request + 12, 4);
  std::memcpy(&destination, request + 16, 4);
  auto found = hosts.find(destination);
  if (found == hosts.end()) {
    return;  // nobody lives there
  }
  Host& host = found->second;
  const std::string& actions = host.answers[std::min(host.requestsSeen, host.answers.size() - 1)];
  ++host.requestsSeen;

  const uint8_t* icmp = request + headerLength;
  uint16_t identifier = Get16(icmp + 4);
  uint16_t sequence = Get16(icmp + 6);
  host.sequencesSeen.push_back(sequence);
  const uint8_t* data = icmp + 8;
  size_t dataLength = length - headerLength - 8;
  std::vector<uint8_t> reply =
      IpPacket(destination, source, host.ttl, EchoReply(identifier, sequence, data, dataLength),
               host.ipOptions);
  int64_t delayNs = host.delayMs * kMs;

  std::istringstream parts(actions);
  for (std::string action; std::getline(parts, action, '+');) {
    if (action == "echo") {
      Schedule(nowNs + delayNs, reply);
    } else if (action == "silent") {
    } else if (action == "toobig") {
      std::vector<uint8_t> quoted =
          Quote(request, host.ipOptions, 1, std::vector<uint8_t>(icmp, icmp + 8));
      std::vector<uint8_t> error = RouterError(3, 4, quoted, host.router, source, host);
      size_t at = static_cast<size_t>(error[0] & 0x0f) * 4;
      Put16(&error[at + 6], 1280);  // the next link's MTU
      Put16(&error[at + 2], 0);
      Put16(&error[at + 2], Checksum(&error[at], error.size() - at));
      Schedule(nowNs + delayNs, error);
    } else if (action == "unreach" || action == "exceeded") {
      // As a router sends it: type and code, four unused bytes, then the offending packet's IP
      // header and the first 8 bytes of what it carried; with options, as if the request had
      // carried them.
      std::vector<uint8_t> quoted =
          Quote(request, host.ipOptions, 1, std::vector<uint8_t>(icmp, icmp + 8));
      Schedule(nowNs + delayNs,
               RouterError(action == "unreach" ? 3 : 11, action == "unreach" ? 1 : 0, quoted,
                           host.router, source, host));
    } else if (action == "late") {
      Schedule(nowNs + kLateMs * kMs, reply);
    } else if (action == "dup") {
      Repeat(nowNs + delayNs, kDupForMs, reply);
    } else if (action == "wrongid") {
      Repeat(nowNs, kJunkForMs,
             IpPacket(destination, source, host.ttl,
                      EchoReply(identifier ^ 0x5a5a, sequence, data, dataLength)));
    } else if (action == "wrongseq") {
      Repeat(
          nowNs, kJunkForMs,
          IpPacket(destination, source, host.ttl,
                   EchoReply(identifier, static_cast<uint16_t>(sequence + 1), data, dataLength)));
      Repeat(
          nowNs + 50 * kMs, kJunkForMs,
          IpPacket(destination, source, host.ttl,
                   EchoReply(identifier, static_cast<uint16_t>(sequence - 1), data, dataLength)));
    } else if (action == "badsum") {
      std::vector<uint8_t> broken = reply;
      broken[20 + 2] ^= 0x01;
      Repeat(nowNs, kJunkForMs, broken);
    } else if (action == "stray") {
      uint32_t elsewhere = inet_addr("203.0.113.77");
      for (int64_t t = 0; t <= kJunkForMs; t += kRepeatMs) {
        uint16_t strayId = static_cast<uint16_t>(randomBits());
        uint16_t straySeq = static_cast<uint16_t>(randomBits());
        Schedule(nowNs + t * kMs, IpPacket(destination, source, host.ttl,
                                           EchoReply(strayId, straySeq, data, dataLength)));
        Schedule(nowNs + t * kMs, IpPacket(elsewhere, source, host.ttl,
                                           EchoReply(strayId, straySeq, data, dataLength)));
      }
    } else if (action == "count") {
      std::vector<uint8_t> counted =
          IpPacket(destination, source, static_cast<int>(host.requestsSeen & 0xff),
                   EchoReply(identifier, sequence, data, dataLength), host.ipOptions);
      Schedule(nowNs + delayNs, counted);
    } else if (action == "elsewhere") {
      Schedule(nowNs + delayNs,
               IpPacket(inet_addr("203.0.113.99"), source, host.ttl,
                        EchoReply(identifier, sequence, data, dataLength), host.ipOptions));
    } else if (action == "burst") {
      // Another pinger's replies, as many as a busy machine sees while a process is stopped.
      for (int i = 0; i < kBurstSize; ++i) {
        uint16_t other = static_cast<uint16_t>(identifier + 1 + i % 0xfffe);
        Schedule(nowNs + kBurstMs * kMs,
                 IpPacket(destination, source, host.ttl,
                          EchoReply(other, static_cast<uint16_t>(i), data, dataLength)));
      }
      Schedule(nowNs + (kBurstMs + kAfterBurstMs) * kMs, reply);
    } else if (action == "fakeerr") {
      // What a parser that skipped a check would take for an error about our request: a TCP
      // segment and a UDP datagram whose first 8 bytes read as our echo request, and echo
      // requests with another identifier or sequence number.
      std::vector<uint8_t> head(icmp, icmp + 8);
      std::vector<uint8_t> otherId = head;
      std::vector<uint8_t> otherSeq = head;
      Put16(&otherId[4], static_cast<uint16_t>(identifier ^ 0x0101));
      Put16(&otherSeq[6], static_cast<uint16_t>(sequence + 1));
      const std::pair<uint8_t, std::vector<uint8_t>> quotes[] = {
          {6, head}, {17, head}, {1, otherId}, {1, otherSeq}};
      for (const auto& [protocol, bytes] : quotes) {
        std::vector<uint8_t> quoted = Quote(request, host.ipOptions, protocol, bytes);
        Repeat(nowNs, kJunkForMs, RouterError(3, 1, quoted, host.router, source, host));
      }
    } else if (action == "flood" || action == "replyflood") {
      flood.errors = action == "flood";
      flood.startNs = nowNs;
      flood.endNs = nowNs + kFloodForMs * kMs;
      flood.sent = 0;
      flood.mix.clear();
    } else if (action == "bysize") {
      std::vector<uint8_t> sized =
          IpPacket(destination, source, static_cast<int>(dataLength & 0xff),
                   EchoReply(identifier, sequence, data, dataLength));
      Schedule(nowNs + static_cast<int64_t>(dataLength) * 10 * kMs, sized);
    }
  }
  if (nowNs < flood.endNs) {
    RefreshFloodMix(request, destination, source, host);
  }
}

// Only whole, unfragmented IPv4 ICMP echo requests are for us; the kernel's own chatter on a
// new device (IPv6 solicitations and the like) is dropped.
bool IsEchoRequest(const uint8_t* packet, size_t length) {
  if (length < 28 || packet[0] >> 4 != 4 || packet[9] != 1) {
    return false;
  }
  size_t headerLength = static_cast<size_t>(packet[0] & 0x0f) * 4;
  if (headerLength < 20 || length < headerLength + 8 || Get16(packet + 2) != length) {
    return false;
  }
  if ((Get16(packet + 6) & 0x3fff) != 0) {
    return false;
  }
  return packet[headerLength] == 8 && packet[headerLength + 1] == 0;
}

bool ParseArguments(int argc, char** argv, std::string* tunName) {
  uint32_t defaultRouter = inet_addr("198.51.100.254");
  Host* current = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "network_test_host: %s needs a value\n", option.c_str());
      return false;
    }
    std::string value = argv[++i];
    if (option == "--tun") {
      *tunName = value;
    } else if (option == "--host") {
      in_addr address;
      if (inet_aton(value.c_str(), &address) == 0) {
        std::fprintf(stderr, "network_test_host: bad address %s\n", value.c_str());
        return false;
      }
      current = &hosts[address.s_addr];
      current->router = defaultRouter;
    } else if (current == nullptr) {
      std::fprintf(stderr, "network_test_host: %s before any --host\n", option.c_str());
      return false;
    } else if (option == "--ttl") {
      current->ttl = std::atoi(value.c_str());
    } else if (option == "--delay") {
      current->delayMs = std::atoll(value.c_str());
    } else if (option == "--ip-options") {
      current->ipOptions.clear();
      for (size_t at = 0; at + 1 < value.size(); at += 2) {
        current->ipOptions.push_back(
            static_cast<uint8_t>(std::strtoul(value.substr(at, 2).c_str(), nullptr, 16)));
      }
      while (current->ipOptions.size() % 4 != 0) {
        current->ipOptions.push_back(0);  // end of option list
      }
      if (current->ipOptions.size() > 40) {
        std::fprintf(stderr, "network_test_host: more than 40 bytes of IP options\n");
        return false;
      }
    } else if (option == "--router") {
      current->router = inet_addr(value.c_str());
    } else if (option == "--answer") {
      current->answers.clear();
      std::istringstream list(value);
      for (std::string action; std::getline(list, action, ',');) {
        current->answers.push_back(action);
      }
      if (current->answers.empty()) {
        current->answers.push_back("echo");
      }
    } else {
      std::fprintf(stderr, "network_test_host: unknown option %s\n", option.c_str());
      return false;
    }
  }
  return !tunName->empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::string tunName;
  if (!ParseArguments(argc, argv, &tunName)) {
    std::fprintf(stderr, "usage: network_test_host --tun NAME [--host ADDRESS [option...]]...\n");
    return 2;
  }
  int tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (tun < 0) {
    std::fprintf(stderr, "network_test_host: /dev/net/tun: %s\n", std::strerror(errno));
    return 1;
  }
  ifreq request;
  std::memset(&request, 0, sizeof request);
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(request.ifr_name, tunName.c_str(), IFNAMSIZ - 1);
  if (ioctl(tun, TUNSETIFF, &request) != 0) {
    std::fprintf(stderr, "network_test_host: TUNSETIFF %s: %s\n", tunName.c_str(),
                 std::strerror(errno));
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  std::vector<uint8_t> packet(65536);
  for (;;) {
    int64_t now = NowNs();
    while (!pending.empty() && pending.top().atNs <= now) {
      const std::vector<uint8_t>& out = pending.top().packet;
      if (write(tun, out.data(), out.size()) < 0 && errno != EIO) {
        std::fprintf(stderr, "network_test_host: write: %s\n", std::strerror(errno));
      }
      pending.pop();
      now = NowNs();
    }
    int64_t nextNs = FloodOn(tun, now);
    if (!pending.empty() && (nextNs < 0 || pending.top().atNs < nextNs)) {
      nextNs = pending.top().atNs;
    }
    timespec wait;
    timespec* waitFor = nullptr;
    if (nextNs >= 0) {
      int64_t left = std::max<int64_t>(nextNs - NowNs(), 0);
      wait = {static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
      waitFor = &wait;
    }
    pollfd watch = {tun, POLLIN, 0};
    int ready = ppoll(&watch, 1, waitFor, nullptr);
    if (ready < 0 && errno != EINTR) {
      std::fprintf(stderr, "network_test_host: poll: %s\n", std::strerror(errno));
      return 1;
    }
    if (ready > 0 && (watch.revents & POLLIN) != 0) {
      ssize_t got = read(tun, packet.data(), packet.size());
      if (got > 0 && IsEchoRequest(packet.data(), static_cast<size_t>(got))) {
        Answer(packet.data(), static_cast<size_t>(got), NowNs());
      }
    }
  }
}
