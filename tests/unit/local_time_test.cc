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

// The zone of the machine changes while the process runs: the next second's time shows it.
TEST(LocalTimeTest, ZoneChangeShowsWithinASecond) {
  if (getenv("TZ") != nullptr) {
    GTEST_SKIP() << "TZ is set, so /etc/localtime does not count";
  }
  std::string zone = testing::TempDir() + "vakto-zone-" + std::to_string(getpid());
  Write(zone, ZoneFile(0));
  // The C library knows a zone file by its inode and its modification time in whole seconds;
  // the rewrite below must not fall into the same second.
  std::filesystem::last_write_time(zone,
                                   std::filesystem::last_write_time(zone) - std::chrono::hours(1));
  // /etc/localtime changes in a mount namespace of this process only.
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount(zone.c_str(), "/etc/localtime", nullptr, MS_BIND, nullptr) != 0) {
    std::filesystem::remove(zone);
    GTEST_SKIP() << "cannot lay a zone over /etc/localtime here (needs root): "
                 << std::strerror(errno);
  }
  SYSTEMTIME before;
  GetLocalTime(&before);
  time_t at = time(nullptr);
  tm utc;
  gmtime_r(&at, &utc);
  EXPECT_EQ(before.wHour, utc.tm_hour);

  // Five and a half hours east: every field but the seconds may move.
  Write(zone, ZoneFile(5 * 3600 + 1800));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  SYSTEMTIME after;
  GetLocalTime(&after);
  at = time(nullptr);
  at += 5 * 3600 + 1800;
  tm east;
  gmtime_r(&at, &east);
  umount("/etc/localtime");
  std::filesystem::remove(zone);
  EXPECT_EQ(after.wHour, east.tm_hour);
  EXPECT_EQ(after.wMinute, east.tm_min);
}

}  // namespace
