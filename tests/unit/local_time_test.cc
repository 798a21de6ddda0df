// The stand-in GetLocalTime: the second it gives is the wall clock's, and a new time zone shows
// within a second.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform.h"

namespace {

bool Same(const SYSTEMTIME& time, const tm& broken) {
  return time.wYear == broken.tm_year + 1900 && time.wMonth == broken.tm_mon + 1 &&
         time.wDay == broken.tm_mday && time.wDayOfWeek == broken.tm_wday &&
         time.wHour == broken.tm_hour && time.wMinute == broken.tm_min &&
         time.wSecond == broken.tm_sec;
}

int64_t Ns(const timespec& at) { return static_cast<int64_t>(at.tv_sec) * 1000000000 + at.tv_nsec; }

// Calls GetLocalTime without pause from 20 ms before the clock's next second until 20 ms after
// it, sleeping up to then: the time must never lag the precise clock read before the call.
// Returns whether a call fell within the new second's first 5 ms, where the lag would show (a
// busy machine may keep this process off the processor just then).
bool CheckTurnOfSecond() {
  constexpr int64_t kMs = 1000000;
  timespec start;
  clock_gettime(CLOCK_REALTIME, &start);
  int64_t turnNs = (static_cast<int64_t>(start.tv_sec) + 1) * 1000000000;
  if (turnNs - Ns(start) > 20 * kMs) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(turnNs - Ns(start) - 20 * kMs));
  }
  bool sawTurn = false;
  for (;;) {
    timespec before, after;
    clock_gettime(CLOCK_REALTIME, &before);
    SYSTEMTIME now;
    GetLocalTime(&now);
    clock_gettime(CLOCK_REALTIME, &after);
    tm early, late;
    localtime_r(&before.tv_sec, &early);
    localtime_r(&after.tv_sec, &late);
    EXPECT_TRUE(Same(now, early) || Same(now, late))
        << "GetLocalTime gave second " << now.wSecond << " between " << early.tm_sec << " and "
        << late.tm_sec;
    EXPECT_LT(now.wMilliseconds, 1000);
    if (testing::Test::HasFailure()) {
      return true;
    }
    sawTurn = sawTurn || (Ns(before) >= turnNs && Ns(before) < turnNs + 5 * kMs);
    if (Ns(after) > turnNs + 20 * kMs) {
      return sawTurn;
    }
  }
}

// Around each turn of a second the kernel's coarse clock, which time() reads, still shows the
// second before for a few milliseconds; the time must never lag the precise clock read before.
TEST(LocalTimeTest, NeverShowsTheSecondBefore) {
  int turns = 0;
  for (int tries = 0; tries < 20 && turns < 2 && !HasFailure(); ++tries) {
    turns += CheckTurnOfSecond() ? 1 : 0;
  }
  EXPECT_EQ(turns, 2) << "no call fell right after the turn of a second in 20 tries";
}

// A time zone file (the oldest format of it) with one zone: offset seconds east of UTC.
std::string ZoneFile(int offset) {
  std::string file = "TZif";
  file += std::string(16, '\0');  // version 1, unused
  auto count = [&file](unsigned value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      file += static_cast<char>((value >> shift) & 0xff);
    }
  };
  count(0);  // UT/local indicators
  count(0);  // standard/wall indicators
  count(0);  // leap seconds
  count(0);  // transitions
  count(1);  // local time types
  count(4);  // abbreviation characters
  count(static_cast<unsigned>(offset));
  file += '\0';  // not daylight saving time
  file += '\0';  // abbreviation index
  file += std::string("VKT\0", 4);
  return file;
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Whether GetLocalTime shows the clock offset seconds east of UTC (to the minute).
bool ShowsZone(int offset) {
  timespec before, after;
  clock_gettime(CLOCK_REALTIME, &before);
  SYSTEMTIME now;
  GetLocalTime(&now);
  clock_gettime(CLOCK_REALTIME, &after);
  for (time_t at : {before.tv_sec, after.tv_sec}) {
    at += offset;
    tm zone;
    gmtime_r(&at, &zone);
    if (now.wHour == zone.tm_hour && now.wMinute == zone.tm_min && now.wDay == zone.tm_mday) {
      return true;
    }
  }
  return false;
}

// Writes the zone file for offset, then, from the clock's next second on (when GetLocalTime
// looks at the zone again), checks over a few tens of milliseconds that every time it gives is
// in that zone. The C library knows a zone file by inode and its modification time in whole
// seconds, so two calls write in different seconds.
void ExpectZoneFromTheNextSecond(const char* zone, int offset) {
  Write(zone, ZoneFile(offset));
  timespec written;
  clock_gettime(CLOCK_REALTIME, &written);
  std::this_thread::sleep_for(std::chrono::nanoseconds(1000000000 - written.tv_nsec) +
                              std::chrono::milliseconds(1));
  for (int look = 0; look < 10; ++look) {
    EXPECT_TRUE(ShowsZone(offset)) << "offset " << offset << ", look " << look;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The zone of the machine changes while the process runs: the next second's time shows it.
TEST(LocalTimeTest, ZoneChangeShowsWithinASecond) {
  if (getenv("TZ") != nullptr) {
    GTEST_SKIP() << "TZ is set, so /etc/localtime does not count";
  }
  // An /etc of this process's own, in a mount namespace of its own, holds the zone.
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", "/etc", "tmpfs", 0, "mode=755") != 0) {
    GTEST_SKIP() << "cannot lay an /etc of its own over the machine's here (needs root): "
                 << std::strerror(errno);
  }
  const char zone[] = "/etc/localtime";
  ExpectZoneFromTheNextSecond(zone, 0);

  // Five and a half hours east: every field but the seconds may move.
  ExpectZoneFromTheNextSecond(zone, 5 * 3600 + 1800);
  umount2("/etc", MNT_DETACH);
}

}  // namespace
