// A library a user plants beside a privileged copy of the tool: loading it runs its
// constructor, which leaves a mark beside it (its own file name with ".ran" added).
#include <dlfcn.h>

#include <cstdio>
#include <string>

namespace {

__attribute__((constructor)) void LeaveMark() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&LeaveMark), &info) != 0 && info.dli_fname != nullptr) {
    if (std::FILE* mark = std::fopen((std::string(info.dli_fname) + ".ran").c_str(), "w")) {
      std::fclose(mark);
    }
  }
}

}  // namespace
