// The line reader: each kind of line, and the near misses that must not pass for a request.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/log_line.h"

namespace {

using report::LineKind;
using report::ReadLine;

// The fields ReadLine must extract from one answered line, given as the text expected when each is
// formatted back.
struct AnsweredCase {
  const char* line;
  const char* address;
  unsigned bytes, timeMs, ttl;
  const char* sent;
};

// These lines cover the edges the reader accepts: one trailing carriage return, byte 65500, time
// up to 2147483647 ms, TTL from 0 to 255, year 0000 and second 60.
const AnsweredCase kAnswered[] = {
    {"Reply from 127.0.0.1: byte=32 time:0ms TTL:64 at 2026/12/11-14:05:09", "127.0.0.1", 32, 0, 64,
     "2026/12/11-14:05:09"},
    {"Reply from 192.0.2.1: byte=32 time:3ms TTL:128 at 2004/03/03-16:05:09\r", "192.0.2.1", 32, 3,
     128, "2004/03/03-16:05:09"},
    {"Reply from 203.0.113.255: byte=65500 time:4999ms TTL:255 at 1999/01/31-23:59:59",
     "203.0.113.255", 65500, 4999, 255, "1999/01/31-23:59:59"},
    {"Reply from 0.0.0.0: byte=0 time:2147483647ms TTL:0 at 0000/01/01-00:00:60", "0.0.0.0", 0,
     2147483647, 0, "0000/01/01-00:00:60"},
};

TEST(ReadLineTest, AnsweredLinesGiveEveryField) {
  for (const AnsweredCase& c : kAnswered) {
    SCOPED_TRACE(c.line);
    const report::Request r = ReadLine(c.line);
    ASSERT_EQ(r.kind, LineKind::kAnswered);
    EXPECT_EQ(report::FormatAddress(r.address), c.address);
    EXPECT_EQ(r.bytes, c.bytes);
    EXPECT_EQ(r.timeMs, c.timeMs);
    EXPECT_EQ(r.ttl, c.ttl);
    // The stamp must format back to the exact text that was read.
    EXPECT_EQ(report::Format(r.sent), c.sent);
  }
}

// An unanswered line carries no fields, so its stamp stays a default Stamp. One trailing carriage
// return is still accepted.
TEST(ReadLineTest, NoAnswerLineHasNoFields) {
  for (const char* line : {"Failed to get response.", "Failed to get response.\r"}) {
    const report::Request r = ReadLine(line);
    EXPECT_EQ(r.kind, LineKind::kUnanswered) << line;
    EXPECT_EQ(r.sent, report::Stamp{});
  }
}

// Each near miss changes one thing in an accepted line. The changes include: extra or leading
// space, two carriage returns, an octet of 256, three octets, a leading-zero octet, signs,
// 2147483648 ms, an empty time, TTL 256, month 0 or 13, day 32, hour 24, minute 60, second 61,
// short date fields, a space for the dash, lower case, and the "time<1ms" form, which has no
// stamp.
const char* const kUnreadable[] = {
    "",
    "\r",
    "garbage",
    "Failed to get response",  // cut before the full stop
    "Failed to get response. ",
    "Failed to get response.\r\r",
    " Failed to get response.",
    "Reply from 127.0.0.1: byte=32 ti",  // a last line cut by a crash
    "Reply from 127.0.0.1: byte=32 time:0ms TTL:64 at 2026/12/11-14:05:0",
    "Reply from 127.0.0.1: byte=32 time:0ms TTL:64 at 2026/12/11-14:05:09 ",
    "Reply from 127.0.0.1: byte=32 time:0ms TTL:64 at 2026/12/11-14:05:09x",
    "Reply from 127.0.0.1: byte=32 time:0ms TTL:64 at 2026/12/11-14:05:09\rx",
    "Reply from 198.51.100.256: byte=32 time:0ms TTL:64 at 2026/12/11-14:05:09",
    "Reply from 127.0.0: byte=32 time:0ms TTL:64 at 2026/12/11-14:05:09",
    "Reply from 127.0.0.01: byte=32 time:0ms TTL:64 at 2026/12/11-14:05:09",
    "Reply from 127.0.0.1: byte=-32 time:0ms TTL:64 at 2026/12/11-14:05:09",
    "Reply from 127.0.0.1: byte=32 time:-1ms TTL:64 at 2026/12/11-14:05:09",
    "Reply from 127.0.0.1: byte=32 time:2147483648ms TTL:64 at 2026/12/11-14:05:09",
    "Reply from 127.0.0.1: byte=32 time:99999999999999999999ms TTL:64 at 2026/12/11-14:05:09",
    "Reply from 127.0.0.1: byte=32 time:ms TTL:64 at 2026/12/11-14:05:09",
    "Reply from 127.0.0.1: byte=32 time:0ms TTL:256 at 2026/12/11-14:05:09",
    "Reply from 127.0.0.1: byte=32 time:0ms TTL:64 at 2026/13/11-14:05:09",
    "Reply from 127.0.0.1: byte=32 time:0ms TTL:64 at 2026/00/11-14:05:09",
    "Reply from 127.0.0.1: byte=32 time:0ms TTL:64 at 2026/12/32-14:05:09",
    "Reply from 127.0.0.1: byte=32 time:0ms TTL:64 at 2026/12/11-24:05:09",
    "Reply from 127.0.0.1: byte=32 time:0ms TTL:64 at 2026/12/11-14:60:09",
    "Reply from 127.0.0.1: byte=32 time:0ms TTL:64 at 2026/12/11-14:05:61",
    "Reply from 127.0.0.1: byte=32 time:0ms TTL:64 at 2026/1/11-14:05:09",
    "Reply from 127.0.0.1: byte=32 time:0ms TTL:64 at 26/12/11-14:05:09",
    "Reply from 127.0.0.1: byte=32 time:0ms TTL:64 at 2026/12/11 14:05:09",
    "reply from 127.0.0.1: byte=32 time:0ms TTL:64 at 2026/12/11-14:05:09",
    ("Reply from 127.0.0.1: byte=32 time:0ms TTL:64 at 2026/12/11-14:05:09Reply from 127.0.0.1: "
     "byte=32 time:0ms TTL:64 at 2026/12/11-14:05:10"),  // a cut line with the next run glued on
    "Reply from 127.0.0.1: byte=32 time<1ms TTL:64",
};

TEST(ReadLineTest, AnythingElseIsUnreadable) {
  for (const char* line : kUnreadable) {
    EXPECT_EQ(ReadLine(line).kind, LineKind::kUnreadable) << '"' << line << '"';
  }
}

// The std::string keeps the NUL as a byte of the line, so the reader must see bytes after the full
// stop rather than stop at the NUL.
TEST(ReadLineTest, AByteWithinTheLineIsNotTakenForItsEnd) {
  std::string line = "Failed to get response.";
  line += '\0';
  EXPECT_EQ(ReadLine(line).kind, LineKind::kUnreadable);
}

// The reader of a log's lines in turn must give, line for line, what ReadLine gives: after a
// line that starts the same way, and after one that does not.
void ExpectSameAsReadLine(report::LineReader& reader, const std::string& line) {
  // The line is quoted in the trace, so a trailing space or carriage return is visible when a
  // check fails.
  SCOPED_TRACE('"' + line + '"');
  const report::Request expected = ReadLine(line), got = reader.Read(line);
  ASSERT_EQ(got.kind, expected.kind);
  EXPECT_EQ(got.address, expected.address);
  EXPECT_EQ(got.bytes, expected.bytes);
  EXPECT_EQ(got.timeMs, expected.timeMs);
  EXPECT_EQ(got.ttl, expected.ttl);
  EXPECT_EQ(got.sent, expected.sent);
}

// LineReader keeps state from one line to the next, and each of its results must equal what a
// stateless ReadLine gives for the same line.
TEST(LineReaderTest, ReadsEachLineAsReadLineDoes) {
  const std::string kLocal = "Reply from 127.0.0.1: byte=32 time:0ms TTL:64 at 2026/12/11-14:05:09";
  const std::string kLongest =  // too long a start to keep
      "Reply from 255.255.255.255: byte=2147483647 time:1ms TTL:1 at 2026/12/11-14:05:09";
  std::vector<std::string> lines = {
      kLocal,
      "Reply from 127.0.0.1: byte=32 time:17ms TTL:63 at 2026/12/11-14:05:10",
      "Reply from 127.0.0.10: byte=32 time:1ms TTL:64 at 2026/12/11-14:05:11",
      "Reply from 127.0.0.1: byte=320 time:1ms TTL:64 at 2026/12/11-14:05:12",
      "Reply from 127.0.0.1: byte=32 time: at 2026/12/11-14:05:13",
      "Reply from 127.0.0.1: byte=32 time:",
      "Failed to get response.",
      "Reply from 127.0.0.1: byte=32 time:5ms TTL:64 at 2026/12/11-14:05:14\r",
      kLongest,
      kLongest,
      "Reply from 255.255.255.255: byte=2147483647 time:2ms TTL:2 at 2026/12/11-14:05:10",
  };
  for (const AnsweredCase& c : kAnswered) lines.push_back(c.line);
  for (const char* line : kUnreadable) {
    lines.push_back(kLocal);  // most near misses start as this one does
    lines.push_back(line);
  }
  report::LineReader reader;
  // Every line is compared with ReadLine on the same text, whatever line came before it.
  for (const std::string& line : lines) ExpectSameAsReadLine(reader, line);
  // The reader carries state over from the end of the first pass, so the first lines are now read
  // after a different predecessor.
  for (const std::string& line : lines)
    ExpectSameAsReadLine(reader, line);  // another order of starts
}

// A stamp paired with its signed count of seconds since 1970-01-01 00:00:00.
struct SecondsCase {
  report::Stamp stamp;
  std::int64_t seconds;
};

TEST(StampTest, SecondsCountCivilDaysAndComeBack) {
  // 86401 is one day and one second. Stamps before 1970 give negative counts, so one second before
  // the epoch is -1.
  const SecondsCase cases[] = {
      {{1970, 1, 1, 0, 0, 0}, 0},           {{1970, 1, 2, 0, 0, 1}, 86401},
      {{2000, 2, 29, 12, 0, 0}, 951825600}, {{2026, 12, 11, 14, 5, 9}, 1796997909},
      {{1969, 12, 31, 23, 59, 59}, -1},
  };
  for (const SecondsCase& c : cases) {
    SCOPED_TRACE(report::Format(c.stamp));
    EXPECT_EQ(report::Seconds(c.stamp), c.seconds);
    // FromSeconds must invert Seconds exactly, including for negative counts.
    EXPECT_EQ(report::FromSeconds(c.seconds), c.stamp);
  }
  // The span over a month's end and a leap day.
  EXPECT_EQ(report::Seconds({2024, 3, 1, 0, 0, 0}) - report::Seconds({2024, 2, 28, 0, 0, 0}),
            2 * 86400);
}

}  // namespace
