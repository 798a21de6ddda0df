// The ICMP helper library for POSIX: the three entry points of the Windows one, over an ICMP
// datagram socket where the system allows one to this user, else over a raw ICMP socket.
#include <errno.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <linux/errqueue.h>  // needs struct timespec from time.h
#include <linux/icmp.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "icmp_packet.h"
#include "windows_names.h"

#define ICMP_EXPORT __attribute__((visibility("default")))

static_assert(kErrorOriginIcmp == SO_EE_ORIGIN_ICMP);

namespace {

// IP_FLAG_DF of the Windows headers: the caller asks for Don't Fragment.
constexpr UCHAR kFlagDontFragment = 0x02;

// Room for a burst of errors and answers that arrive while the process is not running.
constexpr int kReceiveBuffer = 1 << 20;

// How long a socket that held nothing but the last answer may wait before the next request
// without being emptied first: too short for any flood to fill its queue.
constexpr int64_t kQuietForNs = 1000000;

// A send refused for a pending error is tried again, this often at most: a real refusal (no
// route) is refused every time, a stale error only until the socket is clean.
constexpr int kSendAttempts = 4;

// Emptying a queue reads this many packets a call, and gives up after this many calls: a flood
// faster than the process reads must not keep the request from being sent.
constexpr unsigned kDrainBatch = 64;
constexpr int kDrainCalls = 256;

// Room for the largest IPv4 packet, so that nothing is ever cut on reading.
constexpr size_t kPacketBufferSize = kIpv4MaxPacketSize + 1;

// Sequence numbers one socket may use before it is replaced by a fresh one: none is ever sent
// twice on a socket, so no late answer to an earlier request can pass for this one's; a
// quarter of the numbers keeps the draws quick.
constexpr uint32_t kSequencesPerSocket = 16384;
constexpr size_t kRandomBatch = 128;  // sequence numbers drawn by one getrandom

// A handle owns a socket and what the socket has been set to. A closed handle is kept, socket
// and all, for the next one to open: the socket, its options and its filter are then ready,
// and a request costs only its send, its wait and its read.
struct EchoHandle {
  int socket;
  Framing framing;
  // Ours on a raw socket, for the socket's life (its filter checks it); on a datagram socket
  // the kernel's, known after the socket's first send.
  uint16_t identifier;
  bool identifierKnown;
  int ttl;  // as last set on the socket; -1 the system's default
  int tos;
  int dontFragment;  // -1 before the first request
  uint32_t sequencesSpent;
  // When the socket last held nothing but the answer it gave (monotonic); -1 when it may hold
  // more: something else was read, an error was pending, or a request went unanswered.
  int64_t quietSinceNs;
  uint64_t spent[65536 / 64];  // the sequence numbers this socket has sent
  uint16_t random[kRandomBatch];
  size_t randomLeft;
  uint8_t request[kPacketBufferSize];
  uint8_t packet[kPacketBufferSize];
};

// The closed handle kept for the next IcmpCreateFile; handles may be opened and closed on any
// thread.
std::atomic<EchoHandle*> spareHandle{nullptr};

int64_t ClockNs(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t MonotonicNs() { return ClockNs(CLOCK_MONOTONIC); }

// When the request left, on the monotonic clock, and the wall clock at the same moment: the
// kernel stamps what it receives on the wall clock.
struct SendTime {
  int64_t monotonicNs;
  int64_t realtimeNs;
};

void RandomBytes(void* out, size_t size) {
  uint8_t* bytes = static_cast<uint8_t*>(out);
  size_t filled = 0;
  while (filled < size) {
    ssize_t got = getrandom(bytes + filled, size - filled, GRND_NONBLOCK);
    if (got <= 0) {
      break;
    }
    filled += static_cast<size_t>(got);
  }
  if (filled < size) {  // no entropy to be had yet: the clock and the process at least differ
    uint64_t mix = static_cast<uint64_t>(MonotonicNs()) ^ (static_cast<uint64_t>(getpid()) << 32) ^
                   reinterpret_cast<uintptr_t>(out);
    for (; filled < size; ++filled) {
      mix = mix * 6364136223846793005ull + 1442695040888963407ull;
      bytes[filled] = static_cast<uint8_t>(mix >> 56);
    }
  }
}

void SetOption(int socket, int level, int name, int value) {
  setsockopt(socket, level, name, &value, sizeof value);
}

// Only what can answer an echo request gets through; our own requests on loopback and the
// rest of the machine's ICMP traffic stay in the kernel. A raw socket sees every echo reply on
// the machine: other pingers' replies are kept out by identifier, so that a burst of them
// cannot fill the queue ahead of our answer, while every error gets in (it quotes the request
// deeper in, behind a header of varying length).
void FilterRawSocket(int socket, uint16_t identifier) {
  icmp_filter types;
  types.data = ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_SOURCE_QUENCH) |
                 (1u << ICMP_TIME_EXCEEDED) | (1u << ICMP_PARAMETERPROB));
  setsockopt(socket, SOL_RAW, ICMP_FILTER, &types, sizeof types);

  sock_filter code[] = {
      BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),                     // X: IP header length
      BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),                      // ICMP type
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_ECHOREPLY, 1, 0),  //
      BPF_STMT(BPF_RET | BPF_K, 0xffffffffu),                     // an error: keep it whole
      BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),                      // echo reply identifier
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, identifier, 0, 1),      //
      BPF_STMT(BPF_RET | BPF_K, 0xffffffffu),                     // ours
      BPF_STMT(BPF_RET | BPF_K, 0),                               // someone else's
  };
  sock_fprog program = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  setsockopt(socket, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
}

bool OpenSocket(EchoHandle* handle) {
  int datagram = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (datagram >= 0) {
    handle->socket = datagram;
    handle->framing = kFramingDatagram;
    SetOption(datagram, IPPROTO_IP, IP_RECVTTL, 1);
    SetOption(datagram, IPPROTO_IP, IP_RECVTOS, 1);
    SetOption(datagram, IPPROTO_IP, IP_RECVERR, 1);  // router errors come on the error queue
  } else {
    int raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (raw < 0) {
      return false;
    }
    handle->socket = raw;
    handle->framing = kFramingRaw;
    RandomBytes(&handle->identifier, sizeof handle->identifier);
    FilterRawSocket(raw, handle->identifier);
  }
  // The answer's time is when the kernel took it in, not when this process got to read it.
  SetOption(handle->socket, SOL_SOCKET, SO_TIMESTAMPNS, 1);
  SetOption(handle->socket, SOL_SOCKET, SO_RCVBUF, kReceiveBuffer);
  handle->quietSinceNs = MonotonicNs();  // nothing can be queued on a new socket yet
  handle->identifierKnown = handle->framing == kFramingRaw;
  handle->ttl = -1;
  handle->tos = 0;
  handle->dontFragment = -1;
  handle->sequencesSpent = 0;
  std::memset(handle->spent, 0, sizeof handle->spent);
  return true;
}

// A random sequence number this socket has never sent. Random, not counted up: junk that
// guesses the next number (an earlier answer's number plus one) must not match either.
uint16_t NextSequence(EchoHandle* handle) {
  for (;;) {
    if (handle->randomLeft == 0) {
      RandomBytes(handle->random, sizeof handle->random);
      handle->randomLeft = kRandomBatch;
    }
    uint16_t sequence = handle->random[--handle->randomLeft];
    uint64_t bit = 1ull << (sequence % 64);
    if ((handle->spent[sequence / 64] & bit) == 0) {
      handle->spent[sequence / 64] |= bit;
      ++handle->sequencesSpent;
      return sequence;
    }
  }
}

// A refused or unreachable send leaves an error on the socket that keeps poll waking; reading
// it clears it.
void ClearPendingError(int socket) {
  int pending = 0;
  socklen_t size = sizeof pending;
  getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &size);
}

// Throws away whatever earlier requests left on the socket: late answers and their copies
// fill the queue the next answer needs room in, and on a datagram socket a queued error also
// stands as the socket's pending error, which the next send would report in place of sending.
// The error queue goes first, since taking its last error clears the pending one; a read of
// the normal queue then clears any other.
void DrainStale(EchoHandle* handle) {
  uint8_t scrap[kDrainBatch];
  iovec parts[kDrainBatch];
  mmsghdr slots[kDrainBatch];
  std::memset(slots, 0, sizeof slots);
  for (unsigned i = 0; i < kDrainBatch; ++i) {
    parts[i] = {&scrap[i], 1};  // a longer packet is cut, and the rest of it dropped
    slots[i].msg_hdr.msg_iov = &parts[i];
    slots[i].msg_hdr.msg_iovlen = 1;
  }
  for (int queue : {static_cast<int>(MSG_ERRQUEUE), 0}) {
    if (queue == MSG_ERRQUEUE && handle->framing != kFramingDatagram) {
      continue;  // a raw socket's errors come as ordinary packets
    }
    for (int call = 0; call < kDrainCalls; ++call) {
      int got = recvmmsg(handle->socket, slots, kDrainBatch, MSG_DONTWAIT | queue, nullptr);
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      }
      // Otherwise a batch, or a pending error reported and so cleared: read on.
    }
  }
}

bool ValidHandle(HANDLE icmpHandle) {
  return icmpHandle != nullptr && icmpHandle != INVALID_HANDLE_VALUE;
}

// Applies the caller's TTL, type of service and Don't Fragment to this request, or the
// system's defaults, leaving Don't Fragment off unless asked: the kernel would otherwise set it
// on every request that fits the first link, and a router before a smaller link would answer
// in the far host's place. IP_PMTUDISC_OMIT rather than IP_PMTUDISC_DONT: with DONT a
// datagram socket drops "fragmentation needed" errors. IP_PMTUDISC_PROBE, asked, sends at
// full size whatever the kernel learned of the path, so the router's error comes each time.
// Each is set only when it changes: the socket keeps them from request to request.
void ApplyOptions(EchoHandle* handle, const IP_OPTION_INFORMATION* options) {
  int ttl = options != nullptr && options->Ttl != 0 ? options->Ttl : -1;  // -1: the default
  if (ttl != handle->ttl) {
    SetOption(handle->socket, IPPROTO_IP, IP_TTL, ttl);
    handle->ttl = ttl;
  }
  int tos = options != nullptr ? options->Tos : 0;
  if (tos != handle->tos) {
    SetOption(handle->socket, IPPROTO_IP, IP_TOS, tos);
    handle->tos = tos;
  }
  int dontFragment = options != nullptr && (options->Flags & kFlagDontFragment) != 0 ? 1 : 0;
  if (dontFragment != handle->dontFragment) {
    SetOption(handle->socket, IPPROTO_IP, IP_MTU_DISCOVER,
              dontFragment != 0 ? IP_PMTUDISC_PROBE : IP_PMTUDISC_OMIT);
    handle->dontFragment = dontFragment;
  }
}

// The kernel chooses the identifier of a datagram socket when it first sends.
bool DatagramIdentifier(int socket, uint16_t* identifier) {
  sockaddr_in local;
  socklen_t size = sizeof local;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
      local.sin_family != AF_INET || local.sin_port == 0) {
    return false;
  }
  *identifier = ntohs(local.sin_port);
  return true;
}

// The kernel's receive time of the packet, on the monotonic clock of the send time; the time
// of reading when the kernel gave none or when the wall clock was set in between.
int64_t ReceiveTime(msghdr* message, const SendTime& sent) {
  int64_t nowNs = MonotonicNs();
  for (cmsghdr* c = CMSG_FIRSTHDR(message); c != nullptr; c = CMSG_NXTHDR(message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS &&
        c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
      timespec stamp;
      std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
      int64_t stampNs = static_cast<int64_t>(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
      int64_t receivedNs = sent.monotonicNs + (stampNs - sent.realtimeNs);
      if (stampNs != 0 && receivedNs >= sent.monotonicNs && receivedNs <= nowNs) {
        return receivedNs;
      }
    }
  }
  return nowNs;
}

void ReadIpCmsgs(msghdr* message, PacketVerdict* verdict) {
  for (cmsghdr* c = CMSG_FIRSTHDR(message); c != nullptr; c = CMSG_NXTHDR(message, c)) {
    if (c->cmsg_level != IPPROTO_IP) {
      continue;
    }
    if (c->cmsg_type == IP_TTL && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
      int ttl;
      std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
      verdict->ttl = ttl;
    } else if (c->cmsg_type == IP_TOS && c->cmsg_len >= CMSG_LEN(1)) {
      verdict->tos = *CMSG_DATA(c);
    }
  }
}

union ControlBuffer {
  cmsghdr align;
  char bytes[512];
};

// One message taken from the socket, with its sender and what the kernel told beside it.
struct Received {
  sockaddr_in from;
  iovec part;
  msghdr message;
  size_t length;
  ControlBuffer control;  // last: a control header ends in an open array
};

enum Receipt {
  kReceivedNothing,  // the queue is empty
  kReceiveFailed,    // recvmsg reported an error and took nothing
  kReceivedCut,      // a message larger than the buffer, which cannot be ours
  kReceivedWhole,
};

// Takes one message without waiting, from the normal queue or (flags MSG_ERRQUEUE) the error
// queue, into handle->packet.
Receipt Receive(EchoHandle* handle, int flags, Received* received) {
  std::memset(&received->from, 0, sizeof received->from);
  received->part = {handle->packet, kPacketBufferSize};
  msghdr& message = received->message;
  std::memset(&message, 0, sizeof message);
  message.msg_name = &received->from;
  message.msg_namelen = sizeof received->from;
  message.msg_iov = &received->part;
  message.msg_iovlen = 1;
  message.msg_control = received->control.bytes;
  message.msg_controllen = sizeof received->control.bytes;

  ssize_t got;
  do {
    got = recvmsg(handle->socket, &message, MSG_DONTWAIT | flags);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    return errno == EAGAIN || errno == EWOULDBLOCK ? kReceivedNothing : kReceiveFailed;
  }
  received->length = static_cast<size_t>(got);
  return (message.msg_flags & MSG_TRUNC) != 0 ? kReceivedCut : kReceivedWhole;
}

// Reads one packet from the socket. Returns false when there is nothing more to read; verdict
// says whether what was read is the answer.
bool ReadPacket(EchoHandle* handle, const EchoExpectation& expect, const SendTime& sent,
                PacketVerdict* verdict, int64_t* receivedNs) {
  Received received;
  Receipt receipt = Receive(handle, 0, &received);
  if (receipt == kReceivedNothing) {
    return false;
  }
  if (receipt != kReceivedWhole) {
    // A failure was a pending socket error (a refused or unreachable send), reported and now
    // cleared; the answer may still follow.
    verdict->kind = kNotOurs;
    return true;
  }
  ParseIcmpPacket(handle->packet, received.length, received.from.sin_addr.s_addr, expect, verdict);
  if (verdict->kind != kNotOurs) {
    *receivedNs = ReceiveTime(&received.message, sent);
    if (handle->framing == kFramingDatagram) {
      ReadIpCmsgs(&received.message, verdict);
    }
  }
  return true;
}

// Reads one error from a datagram socket's error queue. Returns false when there is nothing
// more to read; verdict says whether what was read is the answer.
bool ReadQueuedError(EchoHandle* handle, const EchoExpectation& expect, const SendTime& sent,
                     PacketVerdict* verdict, int64_t* receivedNs) {
  Received received;
  Receipt receipt = Receive(handle, MSG_ERRQUEUE, &received);
  if (receipt == kReceivedNothing || receipt == kReceiveFailed) {
    return false;
  }
  msghdr* message = &received.message;
  const sock_extended_err* extended = nullptr;
  if (receipt == kReceivedWhole) {
    for (cmsghdr* c = CMSG_FIRSTHDR(message); c != nullptr; c = CMSG_NXTHDR(message, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR &&
          c->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err) + sizeof(sockaddr_in))) {
        extended = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
      }
    }
  }
  if (extended == nullptr) {
    verdict->kind = kNotOurs;
    return true;
  }
  sockaddr_in offender;
  std::memcpy(&offender, SO_EE_OFFENDER(extended), sizeof offender);
  QueuedError error;
  error.origin = extended->ee_origin;
  error.type = extended->ee_type;
  error.code = extended->ee_code;
  error.offender = offender.sin_family == AF_INET ? offender.sin_addr.s_addr : 0;
  error.destination = received.from.sin_addr.s_addr;
  ParseQueuedError(handle->packet, received.length, error, expect, verdict);
  if (verdict->kind != kNotOurs) {
    *receivedNs = ReceiveTime(message, sent);
    ReadIpCmsgs(message, verdict);
  }
  return true;
}

// Sends the request built in handle->request, reading the clocks right before. False when the
// system refused it.
bool SendRequest(EchoHandle* handle, IPAddr destinationAddress, size_t length, SendTime* sent) {
  sockaddr_in destination;
  std::memset(&destination, 0, sizeof destination);
  destination.sin_family = AF_INET;
  destination.sin_addr.s_addr = destinationAddress;
  ssize_t written;
  do {
    sent->monotonicNs = MonotonicNs();
    sent->realtimeNs = ClockNs(CLOCK_REALTIME);
    written = sendto(handle->socket, handle->request, length, 0,
                     reinterpret_cast<sockaddr*>(&destination), sizeof destination);
  } while (written < 0 && errno == EINTR);
  return written >= 0;
}

// Reads until the answer or the deadline. Both queues are drained on every wake-up: a flood of
// foreign packets must not hide the answer behind them, and every packet read counts against
// the same deadline. Notes on the handle whether the socket held anything but the answer.
bool AwaitAnswer(EchoHandle* handle, const EchoExpectation& expect, const SendTime& sent,
                 int64_t deadlineNs, PacketVerdict* verdict, int64_t* receivedNs) {
  bool quiet = true;
  // On loopback the answer is often queued before the send returns: look before waiting.
  pollfd watch = {handle->socket, POLLIN, POLLIN};
  for (bool first = true;; first = false) {
    if (!first) {
      int64_t leftNs = deadlineNs - MonotonicNs();
      if (leftNs < 0) {
        leftNs = 0;
      }
      timespec left = {static_cast<time_t>(leftNs / 1000000000),
                       static_cast<long>(leftNs % 1000000000)};
      watch.revents = 0;
      int ready = ppoll(&watch, 1, &left, nullptr);
      if (ready < 0 && errno == EINTR) {
        continue;
      }
      if (ready <= 0) {
        return false;
      }
    }
    bool readError = (watch.revents & POLLERR) != 0;
    if (readError && handle->framing == kFramingRaw) {
      ClearPendingError(handle->socket);
      readError = false;
      quiet = false;
    }
    bool any = false;
    while (readError && ReadQueuedError(handle, expect, sent, verdict, receivedNs)) {
      any = true;
      if (verdict->kind != kNotOurs) {
        // Taking the last queued error cleared the pending one; a copy may still follow.
        handle->quietSinceNs = quiet ? MonotonicNs() : -1;
        return true;
      }
      quiet = false;
    }
    while ((watch.revents & POLLIN) != 0 && ReadPacket(handle, expect, sent, verdict, receivedNs)) {
      any = true;
      if (verdict->kind != kNotOurs) {
        handle->quietSinceNs = quiet ? MonotonicNs() : -1;
        return true;
      }
      quiet = false;
      if (MonotonicNs() >= deadlineNs) {
        break;
      }
    }
    if (!any && readError) {
      // The error was a pending socket error with an empty queue; take it so poll rests.
      ClearPendingError(handle->socket);
      quiet = false;
    }
    if (MonotonicNs() >= deadlineNs) {  // what had arrived by then has been looked at
      return false;
    }
  }
}

// Stores the answer as one record at the start of the reply area, its data right after it.
void StoreReply(const EchoHandle* handle, const PacketVerdict& verdict, int64_t sentNs,
                int64_t receivedNs, uint8_t* reply, DWORD replySize) {
  ICMP_ECHO_REPLY record;
  std::memset(&record, 0, sizeof record);
  record.Address = verdict.source;
  record.Status = verdict.status;
  int64_t elapsedMs = (receivedNs - sentNs) / 1000000;
  record.RoundTripTime = static_cast<ULONG>(elapsedMs > 0 ? elapsedMs : 0);
  size_t room = replySize - sizeof record;
  size_t copied = verdict.kind == kOurEchoReply ? verdict.dataLength : 0;
  if (copied > room) {
    copied = room;
  }
  if (copied > 0xffff) {
    copied = 0xffff;
  }
  std::memcpy(reply + sizeof record, handle->packet + verdict.dataOffset, copied);
  record.DataSize = static_cast<USHORT>(copied);
  record.Data = reply + sizeof record;
  record.Options.Ttl = static_cast<UCHAR>(verdict.ttl > 0 ? verdict.ttl : 0);
  record.Options.Tos = static_cast<UCHAR>(verdict.tos > 0 ? verdict.tos : 0);
  record.Options.Flags = 0;
  record.Options.OptionsSize = 0;
  record.Options.OptionsData = nullptr;
  std::memcpy(reply, &record, sizeof record);
}

// Should the library be unloaded after all, the kept socket goes with it.
__attribute__((destructor)) void CloseSpareHandle() {
  EchoHandle* handle = spareHandle.exchange(nullptr, std::memory_order_acquire);
  if (handle != nullptr) {
    close(handle->socket);
    std::free(handle);
  }
}

}  // namespace

extern "C" {

ICMP_EXPORT HANDLE WINAPI IcmpCreateFile() {
  EchoHandle* handle = spareHandle.exchange(nullptr, std::memory_order_acquire);
  if (handle != nullptr) {
    return handle;
  }
  handle = static_cast<EchoHandle*>(std::calloc(1, sizeof(EchoHandle)));
  if (handle == nullptr) {
    return INVALID_HANDLE_VALUE;
  }
  if (!OpenSocket(handle)) {
    int saved = errno;
    std::free(handle);
    errno = saved;
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

ICMP_EXPORT BOOL WINAPI IcmpCloseHandle(HANDLE icmpHandle) {
  if (!ValidHandle(icmpHandle)) {
    errno = EBADF;
    return 0;
  }
  EchoHandle* handle = static_cast<EchoHandle*>(icmpHandle);
  EchoHandle* none = nullptr;
  if (handle->sequencesSpent < kSequencesPerSocket &&
      spareHandle.compare_exchange_strong(none, handle, std::memory_order_release)) {
    return 1;
  }
  close(handle->socket);
  std::free(handle);
  return 1;
}

ICMP_EXPORT DWORD WINAPI IcmpSendEcho(HANDLE icmpHandle, IPAddr destinationAddress,
                                      LPVOID requestData, WORD requestSize,
                                      PIP_OPTION_INFORMATION requestOptions, LPVOID replyBuffer,
                                      DWORD replySize, DWORD timeout) {
  if (!ValidHandle(icmpHandle)) {
    errno = EBADF;
    return 0;
  }
  // The Windows rule: room for one record, the data, and the 8 bytes an ICMP error quotes.
  if (replyBuffer == nullptr || replySize < sizeof(ICMP_ECHO_REPLY) + requestSize + 8) {
    errno = ENOBUFS;
    return 0;
  }
  EchoHandle* handle = static_cast<EchoHandle*>(icmpHandle);
  if (handle->sequencesSpent >= kSequencesPerSocket) {
    // A handle kept open for that long moves to a fresh socket, as closed ones do.
    close(handle->socket);
    if (!OpenSocket(handle)) {
      handle->socket = -1;
      return 0;
    }
  }
  uint16_t sequence = NextSequence(handle);
  size_t requestLength =
      BuildEchoRequest(handle->identifier, sequence, static_cast<uint8_t*>(requestData),
                       requestSize, handle->request, kPacketBufferSize);
  if (requestLength == 0) {
    errno = EINVAL;
    return 0;
  }
  ApplyOptions(handle, requestOptions);

  // Sent after whatever earlier requests left behind is gone, unless the socket has held
  // nothing else since the last answer, a moment ago.
  if (handle->quietSinceNs < 0 || MonotonicNs() - handle->quietSinceNs > kQuietForNs) {
    DrainStale(handle);
  }
  handle->quietSinceNs = -1;
  SendTime sent;
  for (int attempt = 1; !SendRequest(handle, destinationAddress, requestLength, &sent); ++attempt) {
    if (attempt == kSendAttempts) {
      return 0;  // no route, or no way to send at all: nothing can answer
    }
    // The failure may be an earlier request's error, pending on the socket, which the failed
    // send has now taken; under a stream of such errors another may come before the next try.
    // This request was not sent, so send it again once the socket is clean.
    DrainStale(handle);
  }

  EchoExpectation expect;
  expect.framing = handle->framing;
  expect.destination = destinationAddress;
  expect.sequence = sequence;
  expect.data = static_cast<const uint8_t*>(requestData);
  expect.dataSize = requestSize;
  if (!handle->identifierKnown) {
    // The kernel replaced our identifier with its own at the socket's first send, and delivers
    // only answers that carry it.
    handle->identifierKnown = DatagramIdentifier(handle->socket, &handle->identifier);
  }
  expect.checkIdentifier = handle->identifierKnown;
  expect.identifier = handle->identifier;

  PacketVerdict verdict;
  int64_t receivedNs = 0;
  int64_t deadlineNs = sent.monotonicNs + static_cast<int64_t>(timeout) * 1000000;
  if (!AwaitAnswer(handle, expect, sent, deadlineNs, &verdict, &receivedNs)) {
    errno = ETIMEDOUT;
    return 0;
  }
  StoreReply(handle, verdict, sent.monotonicNs, receivedNs, static_cast<uint8_t*>(replyBuffer),
             replySize);
  return 1;
}

}  // extern "C"
