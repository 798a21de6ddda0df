/*
 * Checks how a probe answer becomes a line of text. FormatReportLine fills a ReportLine from an
 * ICMP_ECHO_REPLY, the payload size asked for and the send time, and FormatNoAnswerLine gives the
 * fixed line for a missing answer. Table cases fix exact lines, and a second test compares the
 * hand-built line with snprintf over a grid of extreme values.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "probe/probe.h"

namespace {

// One reply and send time with the exact line they must give; the year is padded to four digits
// (999 gives 0999) and the other date fields to two.
struct LineCase {
  const char* name;
  unsigned char address[4];
  ULONG roundTripMs;
  UCHAR ttl;
  int payloadSize;
  USHORT dataSize;  // what came back; the line shows the size asked for
  int year, month, day, hour, minute, second;
  const char* expected;
};

const LineCase kLineCases[] = {
    {"Afternoon",
     {192, 0, 2, 1},
     3,
     128,
     32,
     32,
     2004,
     3,
     3,
     16,
     5,
     9,
     "Reply from 192.0.2.1: byte=32 time:3ms TTL:128 at 2004/03/03-16:05:09\n"},
    {"JustAfterMidnight",
     {127, 0, 0, 1},
     0,
     64,
     0,
     0,
     2026,
     2,
     1,
     0,
     4,
     5,
     "Reply from 127.0.0.1: byte=0 time:0ms TTL:64 at 2026/02/01-00:04:05\n"},
    {"January",
     {203, 0, 113, 255},
     1,
     1,
     56,
     56,
     1999,
     1,
     31,
     23,
     59,
     59,
     "Reply from 203.0.113.255: byte=56 time:1ms TTL:1 at 1999/01/31-23:59:59\n"},
    {"December",
     {198, 51, 100, 7},
     4999,
     255,
     65500,
     65500,
     2026,
     12,
     11,
     9,
     0,
     0,
     "Reply from 198.51.100.7: byte=65500 time:4999ms TTL:255 at 2026/12/11-09:00:00\n"},
    {"ShortAnswerStillShowsAskedSize",
     {198, 51, 100, 7},
     12,
     60,
     1000,
     8,
     2026,
     6,
     9,
     12,
     30,
     0,
     "Reply from 198.51.100.7: byte=1000 time:12ms TTL:60 at 2026/06/09-12:30:00\n"},
    {"EarlyYearPadsToFourDigits",
     {0, 0, 0, 0},
     0,
     0,
     32,
     32,
     999,
     10,
     10,
     10,
     10,
     10,
     "Reply from 0.0.0.0: byte=32 time:0ms TTL:0 at 0999/10/10-10:10:10\n"},
};

class ReportLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(ReportLineTest, FormatsTheAnswerRecord) {
  const LineCase& c = GetParam();
  ICMP_ECHO_REPLY reply = {};
  std::memcpy(&reply.Address, c.address, sizeof reply.Address);
  reply.RoundTripTime = c.roundTripMs;
  reply.Options.Ttl = c.ttl;
  reply.DataSize = c.dataSize;
  SYSTEMTIME sentAt = {};
  sentAt.wYear = static_cast<WORD>(c.year);
  sentAt.wMonth = static_cast<WORD>(c.month);
  sentAt.wDay = static_cast<WORD>(c.day);
  sentAt.wHour = static_cast<WORD>(c.hour);
  sentAt.wMinute = static_cast<WORD>(c.minute);
  sentAt.wSecond = static_cast<WORD>(c.second);
  sentAt.wMilliseconds = 999;  // never rounds the second up

  ReportLine line;
  // Filling the buffer with 'z' first makes the comparison fail if FormatReportLine leaves its
  // terminator or any character unwritten.
  std::memset(line, 'z', sizeof line);
  FormatReportLine(&reply, c.payloadSize, &sentAt, line);
  EXPECT_EQ(std::string(line), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Lines, ReportLineTest, testing::ValuesIn(kLineCases),
                         [](const testing::TestParamInfo<LineCase>& info) {
                           return std::string(info.param.name);
                         });

// The line is built by hand; it must say what the printf format it stands for says, for the
// widest and oddest values each field can hold too.
TEST(ReportLineTest, SaysWhatThePrintfFormatSays) {
  // The lists hold edge values: times above INT_MAX print negative through the int cast
  // (4294967295 gives -1), sizes include INT_MIN, and words 1000 and 65535 are wider than the %04d
  // and %02d pads.
  const ULONG times[] = {0, 9, 10, 4294967295u, 2147483648u, 2147483647u};
  const int sizes[] = {0, 7, 65500, -1, 2147483647, -2147483647 - 1};
  const WORD words[] = {0, 1, 9, 10, 99, 100, 999, 1000, 65535};
  for (ULONG time : times) {
    for (int size : sizes) {
      for (WORD word : words) {
        ICMP_ECHO_REPLY reply = {};
        // The address byte and the TTL take word cut to 8 bits, so 1000 shows as 232 and 65535 as
        // 255.
        const unsigned char address[4] = {static_cast<unsigned char>(word), 255, 0, 10};
        std::memcpy(&reply.Address, address, sizeof reply.Address);
        reply.RoundTripTime = time;
        reply.Options.Ttl = static_cast<UCHAR>(word);
        // The braces fill SYSTEMTIME in field order: year, month, day of week (0), day, hour,
        // minute, second, milliseconds (0).
        SYSTEMTIME sentAt = {word, word, 0, word, word, word, word, 0};
        ReportLine line;
        FormatReportLine(&reply, size, &sentAt, line);
        char expected[kReportLineSize];
        std::snprintf(
            expected, sizeof expected,
            "Reply from %d.%d.%d.%d: byte=%d time:%dms TTL:%d at %04d/%02d/%02d-%02d:%02d:%02d\n",
            address[0], address[1], address[2], address[3], size, static_cast<int>(time),
            reply.Options.Ttl, word, word, word, word, word, word);
        // ASSERT stops at the first mismatch among the 324 combinations instead of reporting every
        // one.
        ASSERT_EQ(std::string(line), expected) << "time " << time << " size " << size;
      }
    }
  }
}

TEST(ReportLineTest, NoAnswerLine) {
  ReportLine line;
  FormatNoAnswerLine(line);
  EXPECT_EQ(std::string(line), "Failed to get response.\n");
}

}  // namespace
