// LoadLibraryA and its kin over dlopen. The tool may run with a file capability, so this is
// where it decides which helper library it trusts: with elevated rights only the installed one,
// and only when root alone can have put it there.
#include <dlfcn.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "windows_names.h"

namespace {

constexpr size_t kPathSize = 4096;
constexpr size_t kFileSize = 256;

// "ICMP.DLL" names the file icmp.so.
bool ModuleFileName(const char* moduleName, char* file, size_t size) {
  size_t length = std::strlen(moduleName);
  if (length + 4 > size) {
    return false;
  }
  for (size_t i = 0; i <= length; ++i) {
    char c = moduleName[i];
    file[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (length >= 4 && std::strcmp(file + length - 4, ".dll") == 0) {
    std::strcpy(file + length - 4, ".so");
  }
  return std::strchr(file, '/') == nullptr;
}

// The folder of the running executable, with its trailing slash; read once, as it cannot change.
const char* ExecutableFolder() {
  static char folder[kPathSize];
  static bool known = false;
  if (!known) {
    ssize_t length = readlink("/proc/self/exe", folder, sizeof folder - 1);
    if (length <= 0) {
      return nullptr;
    }
    folder[length] = '\0';
    char* slash = std::strrchr(folder, '/');
    if (slash == nullptr) {
      return nullptr;
    }
    slash[1] = '\0';
    known = true;
  }
  return folder;
}

void* OpenIn(const char* folder, const char* subfolder, const char* file) {
  char path[kPathSize];
  int length = std::snprintf(path, sizeof path, "%s%s%s", folder, subfolder, file);
  if (length < 0 || static_cast<size_t>(length) >= sizeof path) {
    return nullptr;
  }
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

// Whether only root can change what path names: the file and every folder above it belong to
// root and nobody else may write them (a sticky folder, such as /tmp, keeps others off root's
// entries), and no symbolic link on the way could be pointed elsewhere.
bool OnlyRootCanChange(const char* path) {
  size_t length = std::strlen(path);
  char prefix[kPathSize];
  if (path[0] != '/' || length >= sizeof prefix) {
    return false;
  }
  for (size_t end = 1; end <= length; ++end) {
    if (end < length && path[end] != '/') {
      continue;
    }
    std::memcpy(prefix, path, end);
    prefix[end] = '\0';
    struct stat info;
    if (lstat(prefix, &info) != 0 || info.st_uid != 0) {
      return false;
    }
    bool othersWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (end == length) {
      return S_ISREG(info.st_mode) && !othersWrite;
    }
    if (!S_ISDIR(info.st_mode) || (othersWrite && (info.st_mode & S_ISVTX) == 0)) {
      return false;
    }
  }
  return false;
}

// With elevated rights (a file capability, setuid) the executable's folder proves nothing: a
// user may have linked the binary into a folder of their own, beside a library of their own.
// Only the installed library is loaded then, and only if no one but root can have put it
// there. The prefix the executable runs from comes first, so an installed tree and the package
// each take their own; the file found first decides.
void* OpenInstalled(const char* file) {
  const char* prefixes[] = {VAKTO_INSTALL_PREFIX, VAKTO_PACKAGE_PREFIX};
  char path[kPathSize];
  const char* folder = ExecutableFolder();
  if (folder != nullptr && std::snprintf(path, sizeof path, "%s/bin/", prefixes[1]) > 0 &&
      std::strcmp(folder, path) == 0) {
    std::swap(prefixes[0], prefixes[1]);
  }
  for (const char* prefix : prefixes) {
    int length = std::snprintf(path, sizeof path, "%s/lib/vakto/%s", prefix, file);
    if (length > 0 && static_cast<size_t>(length) < sizeof path && access(path, F_OK) == 0) {
      return OnlyRootCanChange(path) ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    }
  }
  return nullptr;
}

// Loaded libraries stay resident until the process ends, as the probe loads one on every
// request: a later load is no more than a look-up. A library removed while a run goes on
// goes unnoticed, as on Windows, which locks a loaded DLL.
struct ResidentLibrary {
  char file[kFileSize];
  void* module;
};
ResidentLibrary residents[4];
int residentCount = 0;

// The entry points of resident libraries, found once: dlsym takes the loader's lock and walks
// its hash tables, which the probe would otherwise pay three times a request.
struct KnownEntryPoint {
  void* module;
  char name[kFileSize];
  FARPROC address;
};
KnownEntryPoint entryPoints[16];
int entryPointCount = 0;

bool IsResident(void* module) {
  for (int i = 0; i < residentCount; ++i) {
    if (residents[i].module == module) {
      return true;
    }
  }
  return false;
}

}  // namespace

HMODULE LoadLibraryA(const char* moduleName) {
  char file[kFileSize];
  if (!ModuleFileName(moduleName, file, sizeof file)) {
    return nullptr;
  }
  for (int i = 0; i < residentCount; ++i) {
    if (std::strcmp(residents[i].file, file) == 0) {
      return residents[i].module;
    }
  }
  void* module = nullptr;
  if (getauxval(AT_SECURE) != 0) {
    module = OpenInstalled(file);
  } else if (const char* folder = ExecutableFolder()) {
    // Only the application's own folders are searched, never the system's library path, so
    // no other library can stand in for ours.
    module = OpenIn(folder, "", file);
    if (module == nullptr) {
      module = OpenIn(folder, "../lib/vakto/", file);
    }
  }
  if (module != nullptr && residentCount < static_cast<int>(sizeof residents / sizeof *residents)) {
    std::strcpy(residents[residentCount].file, file);
    residents[residentCount].module = module;
    ++residentCount;
  }
  return module;
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
  for (int i = 0; i < entryPointCount; ++i) {
    if (entryPoints[i].module == module && std::strcmp(entryPoints[i].name, procName) == 0) {
      return entryPoints[i].address;
    }
  }
  FARPROC address = reinterpret_cast<FARPROC>(dlsym(module, procName));
  // A missing entry point is not remembered: it is asked for only on the way to a failure.
  if (address != nullptr && IsResident(module) && entryPointCount < 16 &&
      std::strlen(procName) < kFileSize) {
    KnownEntryPoint* known = &entryPoints[entryPointCount++];
    known->module = module;
    std::strcpy(known->name, procName);
    known->address = address;
  }
  return address;
}

BOOL FreeLibrary(HMODULE module) { return IsResident(module) ? 1 : dlclose(module) == 0; }
