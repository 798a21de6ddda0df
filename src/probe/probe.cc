/*
 * Runs one echo request to one report line. ProbeOnce loads the ICMP helper library,
 * ProbeWithLibrary resolves the target to an IPv4 address and looks up the three entry points, and
 * SendAndReport sends a payload filled with one fixed byte and formats the answer. The handle is
 * closed only after the send returns, and the library is freed only after that.
 */
#include "probe/probe.h"

#include <cstdlib>
#include <cstring>

#include "common/say_line.h"

namespace {

typedef decltype(&IcmpCreateFile) IcmpCreateFileProc;
typedef decltype(&IcmpCloseHandle) IcmpCloseHandleProc;
typedef decltype(&IcmpSendEcho) IcmpSendEchoProc;

constexpr int kPayloadAreaSize = 65536;
constexpr unsigned char kPayloadByte = 0xAA;

// The detour through a generic function pointer keeps the cast well-defined and quiet: the
// entry point's real type is the one the platform declares, calling convention included.
template <typename Proc>
Proc EntryPoint(HMODULE library, const char* name) {
  // A missing entry point comes back from GetProcAddress as null and stays null after both casts,
  // which the caller checks.
  return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

ProbeStatus SendAndReport(IcmpSendEchoProc sendEcho, HANDLE handle, IPAddr destination,
                          ReportLine line, int payloadSize) {
  unsigned char payload[kPayloadAreaSize];
  // payloadSize is at most kMaxPayloadSize (65500), so it fits the 65536-byte area.
  std::memset(payload, kPayloadByte, payloadSize);

  // Room for one record, the echoed data, and the 8 bytes an ICMP error message needs.
  DWORD replySize = sizeof(ICMP_ECHO_REPLY) + payloadSize + 8;
  // GPTR zero-fills the block, so the record's fields not set below start at zero.
  ICMP_ECHO_REPLY* reply = static_cast<ICMP_ECHO_REPLY*>(GlobalAlloc(GPTR, replySize));
  if (reply == nullptr) {
    SayLine("Failed to allocate global ping packet buffer.");
    return kStatusNoReplyArea;
  }
  reply->DataSize = static_cast<USHORT>(payloadSize);
  reply->Data = payload;

  SYSTEMTIME sentAt;
  // The time is read before the send, so the line shows when the request left, not when the answer
  // came.
  GetLocalTime(&sentAt);
  DWORD answers = sendEcho(handle, destination, payload, static_cast<WORD>(payloadSize), nullptr,
                           reply, replySize, kReplyWaitMs);
  // A count of zero means no answer arrived within kReplyWaitMs. That still ends as kStatusOk with
  // a no-answer line.
  if (answers > 0) {
    FormatReportLine(reply, payloadSize, &sentAt, line);
  } else {
    FormatNoAnswerLine(line);
  }
  GlobalFree(reply);
  return kStatusOk;
}

ProbeStatus ProbeWithLibrary(HMODULE library, const char* target, ReportLine line,
                             int payloadSize) {
  // No host name is this long; refusing it here keeps it from being cut into another name.
  hostent* host = std::strlen(target) <= kMaxTargetLength ? gethostbyname(target) : nullptr;
  // Only a 4-byte IPv4 address can be copied into an IPAddr, so any other family or length is
  // treated as not found.
  if (host == nullptr || host->h_addrtype != AF_INET || host->h_length != sizeof(IPAddr) ||
      host->h_addr_list[0] == nullptr) {
    SayLine("Can't find IP address for ", target);
    return kStatusNoAddress;
  }
  IPAddr destination;
  std::memcpy(&destination, host->h_addr_list[0], sizeof destination);

  IcmpCreateFileProc createFile = EntryPoint<IcmpCreateFileProc>(library, "IcmpCreateFile");
  IcmpCloseHandleProc closeHandle = EntryPoint<IcmpCloseHandleProc>(library, "IcmpCloseHandle");
  IcmpSendEchoProc sendEcho = EntryPoint<IcmpSendEchoProc>(library, "IcmpSendEcho");
  // Any one missing entry point fails the whole probe before a handle is opened.
  if (createFile == nullptr || closeHandle == nullptr || sendEcho == nullptr) {
    SayLine("Failed to get proc addr for function.");
    return kStatusNoEntryPoint;
  }

  HANDLE handle = createFile();
  if (handle == INVALID_HANDLE_VALUE) {
    SayLine("Unable to open ping service.");
    return kStatusNoService;
  }
  ProbeStatus status = SendAndReport(sendEcho, handle, destination, line, payloadSize);
  // The status of the send is kept and returned whatever closing the handle does.
  closeHandle(handle);
  return status;
}

}  // namespace

ProbeStatus ProbeOnce(const char* target, ReportLine line, int payloadSize) {
  HMODULE library = LoadLibraryA("ICMP.DLL");
  if (library == nullptr) {
    SayLine("Unable to locate ICMP.DLL that I need ");
    return kStatusNoLibrary;
  }
  ProbeStatus status = ProbeWithLibrary(library, target, line, payloadSize);
  // The loader keeps a library it loaded resident, so this leaves it mapped, and the next probe's
  // load only finds it again.
  FreeLibrary(library);
  return status;
}
