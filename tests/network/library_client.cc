// Calls the helper library's entry points the way a Windows program may, where the tool does
// not: with IP options, and with many handles, or one handle for many requests, while the
// library stays loaded.
//
//   network_library_client LIBRARY ADDRESS SIZE OPTIONS COUNT PAUSE_MS [one-handle]
//
// Sends COUNT requests of SIZE data bytes to ADDRESS, PAUSE_MS apart, each on a handle of its
// own unless one-handle is given. OPTIONS is a comma-separated list of FLAGS/TTL, the IP
// options of the 1st, 2nd, ... request, taken round again when the list ends (FLAGS 2 is
// IP_FLAG_DF; TTL 0 the default). Writes one line per request: "answers STATUS ADDRESS
// TIME_MS DATA_BYTES TTL", or "none" when nothing answered.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "windows_names.h"

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr,
                 "usage: network_library_client LIBRARY ADDRESS SIZE OPTIONS COUNT PAUSE_MS "
                 "[one-handle]\n");
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  auto createFile = reinterpret_cast<decltype(&IcmpCreateFile)>(dlsym(library, "IcmpCreateFile"));
  auto closeHandle =
      reinterpret_cast<decltype(&IcmpCloseHandle)>(dlsym(library, "IcmpCloseHandle"));
  auto sendEcho = reinterpret_cast<decltype(&IcmpSendEcho)>(dlsym(library, "IcmpSendEcho"));
  if (createFile == nullptr || closeHandle == nullptr || sendEcho == nullptr) {
    std::fprintf(stderr, "missing entry point\n");
    return 1;
  }
  IPAddr destination = inet_addr(argv[2]);
  int size = std::atoi(argv[3]);
  std::vector<IP_OPTION_INFORMATION> optionList;
  for (const char* at = argv[4]; *at != '\0';) {
    IP_OPTION_INFORMATION options;
    std::memset(&options, 0, sizeof options);
    char* end = nullptr;
    options.Flags = static_cast<UCHAR>(std::strtoul(at, &end, 10));
    if (*end == '/') {
      options.Ttl = static_cast<UCHAR>(std::strtoul(end + 1, &end, 10));
    }
    optionList.push_back(options);
    at = *end == ',' ? end + 1 : end;
  }
  if (optionList.empty()) {
    optionList.push_back(IP_OPTION_INFORMATION{});
  }
  int count = std::atoi(argv[5]);
  int pauseMs = std::atoi(argv[6]);
  bool oneHandle = argc > 7 && std::strcmp(argv[7], "one-handle") == 0;

  std::vector<unsigned char> data(static_cast<size_t>(size), 0x5c);
  std::vector<unsigned char> reply(sizeof(ICMP_ECHO_REPLY) + size + 8 + 64);
  HANDLE shared = oneHandle ? createFile() : nullptr;
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      usleep(static_cast<useconds_t>(pauseMs) * 1000);
    }
    HANDLE handle = oneHandle ? shared : createFile();
    if (handle == INVALID_HANDLE_VALUE) {
      std::printf("no handle\n");
      return 1;
    }
    IP_OPTION_INFORMATION options = optionList[static_cast<size_t>(i) % optionList.size()];
    DWORD answers = sendEcho(handle, destination, data.data(), static_cast<WORD>(size), &options,
                             reply.data(), static_cast<DWORD>(reply.size()), 5000);
    if (answers == 0) {
      std::printf("none\n");
    } else {
      ICMP_ECHO_REPLY record;
      std::memcpy(&record, reply.data(), sizeof record);
      in_addr from;
      from.s_addr = record.Address;
      std::printf("%u %u %s %u %u %u\n", answers, record.Status, inet_ntoa(from),
                  record.RoundTripTime, record.DataSize, record.Options.Ttl);
    }
    std::fflush(stdout);
    if (!oneHandle) {
      closeHandle(handle);
    }
  }
  if (oneHandle) {
    closeHandle(shared);
  }
  return 0;
}
