// The project's helper library behind a thin front that counts its own loads: each load runs
// the constructor, which adds one byte to a file beside it (its file name with ".loads" added).
// It keeps clear of the C++ library, whose loading would keep it from ever being unloaded.
#include <dlfcn.h>

#include <cstdio>

#include "windows_names.h"

namespace {

void* helper = nullptr;

template <typename Proc>
Proc Real(const char* name) {
  return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(dlsym(helper, name)));
}

__attribute__((constructor)) void CountLoad() {
  Dl_info info;
  char name[4096];
  if (dladdr(reinterpret_cast<void*>(&CountLoad), &info) != 0 && info.dli_fname != nullptr &&
      std::snprintf(name, sizeof name, "%s.loads", info.dli_fname) <
          static_cast<int>(sizeof name)) {
    if (std::FILE* loads = std::fopen(name, "a")) {
      std::fputc('x', loads);
      std::fclose(loads);
    }
  }
  helper = dlopen(ICMP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

extern "C" {

HANDLE WINAPI IcmpCreateFile() { return Real<decltype(&IcmpCreateFile)>("IcmpCreateFile")(); }

BOOL WINAPI IcmpCloseHandle(HANDLE icmpHandle) {
  return Real<decltype(&IcmpCloseHandle)>("IcmpCloseHandle")(icmpHandle);
}

DWORD WINAPI IcmpSendEcho(HANDLE icmpHandle, IPAddr destinationAddress, LPVOID requestData,
                          WORD requestSize, PIP_OPTION_INFORMATION requestOptions,
                          LPVOID replyBuffer, DWORD replySize, DWORD timeout) {
  return Real<decltype(&IcmpSendEcho)>("IcmpSendEcho")(icmpHandle, destinationAddress, requestData,
                                                       requestSize, requestOptions, replyBuffer,
                                                       replySize, timeout);
}
}
