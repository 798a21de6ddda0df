// The stand-in GetLocalTime: the second it gives is the wall clock's, and a new time zone shows
// within a second.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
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

// Around each turn of a second the kernel's coarse clock, which time() reads, still shows the
// second before for a few milliseconds; the time must never lag the precise clock read before.
TEST(LocalTimeTest, NeverShowsTheSecondBefore) {
  int turns = 0;
  long checked = 0;
  for (time_t first = time(nullptr); turns < 2 && checked < 50000000; ++checked) {
    timespec before, after;
    clock_gettime(CLOCK_REALTIME, &before);
    SYSTEMTIME now;
    GetLocalTime(&now);
    clock_gettime(CLOCK_REALTIME, &after);
    tm early, late;
    localtime_r(&before.tv_sec, &early);
    localtime_r(&after.tv_sec, &late);
    ASSERT_TRUE(Same(now, early) || Same(now, late))
        << "GetLocalTime gave second " << now.wSecond << " between " << early.tm_sec << " and "
        << late.tm_sec;
    ASSERT_LT(now.wMilliseconds, 1000);
    if (before.tv_sec != first) {
      first = before.tv_sec;
      ++turns;
    }
  }
  EXPECT_EQ(turns, 2) << "the clock did not turn two seconds in " << checked << " calls";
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
  Write(zone, ZoneFile(0));
  // The C library knows a zone file by inode and its modification time in whole seconds; the
  // rewrite below must not fall into the same second.
  std::filesystem::last_write_time(zone,
                                   std::filesystem::last_write_time(zone) - std::chrono::hours(1));
  EXPECT_TRUE(ShowsZone(0));

  // Five and a half hours east: every field but the seconds may move.
  Write(zone, ZoneFile(5 * 3600 + 1800));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_TRUE(ShowsZone(5 * 3600 + 1800));
  umount2("/etc", MNT_DETACH);
}

}  // namespace
