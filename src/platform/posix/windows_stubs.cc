// The Windows entry points the tool calls, other than the library loader, over POSIX.
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "windows_names.h"

int WSAStartup(WORD versionRequested, WSADATA* data) {
  std::memset(data, 0, sizeof *data);
  data->wVersion = versionRequested;
  data->wHighVersion = versionRequested;
  return 0;
}

int WSACleanup() { return 0; }

void Sleep(DWORD milliseconds) {
  timespec left = {static_cast<time_t>(milliseconds / 1000),
                   static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void GetLocalTime(LPSYSTEMTIME localTime) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // localtime_r reads the zone once per process and localtime stats /etc/localtime on every
  // call; asking for the zone once per second of the clock keeps a change showing within it.
  static time_t zoneCheckedAt = -1;
  if (now.tv_sec != zoneCheckedAt) {
    tzset();
    zoneCheckedAt = now.tv_sec;
  }
  tm broken;
  localtime_r(&now.tv_sec, &broken);
  localTime->wYear = static_cast<WORD>(broken.tm_year + 1900);
  localTime->wMonth = static_cast<WORD>(broken.tm_mon + 1);
  localTime->wDayOfWeek = static_cast<WORD>(broken.tm_wday);
  localTime->wDay = static_cast<WORD>(broken.tm_mday);
  localTime->wHour = static_cast<WORD>(broken.tm_hour);
  localTime->wMinute = static_cast<WORD>(broken.tm_min);
  localTime->wSecond = static_cast<WORD>(broken.tm_sec);
  localTime->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

HGLOBAL GlobalAlloc(unsigned flags, SIZE_T bytes) {
  if (bytes == 0) {
    bytes = 1;  // Windows hands out a usable block even for 0 bytes
  }
  return (flags & GMEM_ZEROINIT) != 0 ? std::calloc(1, bytes) : std::malloc(bytes);
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  std::free(memory);
  return nullptr;
}
