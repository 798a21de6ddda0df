// Local times to instants: zones, and the order rule for the hour an autumn change repeats.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/chart.h"
#include "report/figures.h"
#include "report/instant.h"
#include "report/render.h"

namespace {

using report::Stamp;

// Parses "y/mo/d-h:mi:s" into a Stamp. When fewer than six fields convert, the expectation fails
// and names the text. The fields are narrowed to the Stamp's widths without any range check.
Stamp At(const std::string& text) {
  int y, mo, d, h, mi, s;
  EXPECT_EQ(std::sscanf(text.c_str(), "%d/%d/%d-%d:%d:%d", &y, &mo, &d, &h, &mi, &s), 6) << text;
  Stamp stamp;
  stamp.year = y;
  stamp.month = static_cast<std::uint8_t>(mo);
  stamp.day = static_cast<std::uint8_t>(d);
  stamp.hour = static_cast<std::uint8_t>(h);
  stamp.minute = static_cast<std::uint8_t>(mi);
  stamp.second = static_cast<std::uint8_t>(s);
  return stamp;
}

// The instant of a UTC time.
std::int64_t Utc(const std::string& text) { return report::Seconds(At(text)); }

// Each case's lines go to one Clock in the listed order, because a time in the repeated autumn
// hour maps to an instant that depends on the lines before it.
struct Case {
  const char* name;
  std::vector<std::pair<const char*, const char*>> lines;  // local time as logged, then UTC
};

// Europe/Berlin in 2026: +01:00 until 29 March 01:00 UTC, +02:00 until 25 October 01:00 UTC.
const std::vector<Case> kBerlin = {
    {"spring change, a line a second",
     {{"2026/03/29-01:59:59", "2026/03/29-00:59:59"},
      {"2026/03/29-03:00:00", "2026/03/29-01:00:00"}}},
    {"a skipped time takes the offset before the change",
     {{"2026/03/29-02:30:00", "2026/03/29-01:30:00"}}},
    {"the repeated hour in log order",
     {{"2026/10/25-01:59:00", "2026/10/24-23:59:00"},
      {"2026/10/25-02:00:00", "2026/10/25-00:00:00"},
      {"2026/10/25-02:30:00", "2026/10/25-00:30:00"},
      {"2026/10/25-02:59:59", "2026/10/25-00:59:59"},
      {"2026/10/25-02:00:00", "2026/10/25-01:00:00"},
      {"2026/10/25-02:30:00", "2026/10/25-01:30:00"},
      {"2026/10/25-03:00:00", "2026/10/25-02:00:00"}}},
    {"a log that starts in the repeated hour starts in its first pass",
     {{"2026/10/25-02:15:00", "2026/10/25-00:15:00"}}},
    {"a clock stepped back a little stays in the first pass",
     {{"2026/10/25-02:40:00", "2026/10/25-00:40:00"},
      {"2026/10/25-02:39:55", "2026/10/25-00:39:55"}}},
    {"and in the second",
     {{"2026/10/25-02:59:59", "2026/10/25-00:59:59"},
      {"2026/10/25-02:10:00", "2026/10/25-01:10:00"},
      {"2026/10/25-02:09:58", "2026/10/25-01:09:58"}}},
    {"a gap before the repeated hour lands in its first pass",
     {{"2026/10/25-01:50:00", "2026/10/24-23:50:00"},
      {"2026/10/25-02:10:00", "2026/10/25-00:10:00"}}},
    {"back by more than half the change is the second pass",
     {{"2026/10/25-02:59:00", "2026/10/25-00:59:00"},
      {"2026/10/25-02:20:00", "2026/10/25-01:20:00"}}},
    {"summer and winter far from a change",
     {{"2026/07/01-12:00:00", "2026/07/01-10:00:00"},
      {"2026/12/01-12:00:00", "2026/12/01-11:00:00"},
      {"2027/07/01-12:00:00", "2027/07/01-10:00:00"}}},
};

// Each case gets a fresh Clock, so no case inherits the repeated-hour state of another. Within a
// case the clock is shared: in Berlin, 02:00:00 on 25 October maps to 00:00 UTC after 01:59, but
// to 01:00 UTC after 02:59:59.
void ExpectCases(const report::Zone& zone, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    report::Clock clock(zone);
    for (const auto& [local, utc] : c.lines) {
      EXPECT_EQ(clock.Instant(At(local)), Utc(utc))
          << zone.Name() << ": " << c.name << ": " << local;
    }
  }
}

TEST(InstantTest, BerlinFromTheZoneDatabase) {
  std::string problem;
  // FindZone returns an empty result and writes the reason into problem when it cannot load the
  // name.
  const auto zone = report::FindZone("Europe/Berlin", problem);
#ifdef _WIN32
  // On Windows the skip message carries FindZone's own reason.
  GTEST_SKIP() << "no zone database on Windows: " << problem;
#else
  ASSERT_TRUE(zone) << problem;
  ExpectCases(*zone, kBerlin);
#endif
}

// The C library's zone, as the reader's own zone is read where the name is not a database
// one (and always on Windows): the same instants from a rule alone.
class LocalZoneTest : public testing::Test {
 protected:
  // Saves TZ so that TearDown can restore it. An unset TZ leaves saved_ empty, which TearDown
  // tells apart from TZ set to a value.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  // Puts TZ back as it was before the test: its old value, or unset if it was unset. Otherwise
  // later tests in the process would run under the zone set here.
  void TearDown() override {
    if (saved_) {
      Set(saved_->c_str());
    } else {
#ifdef _WIN32
      _putenv("TZ=");
#else
      unsetenv("TZ");
#endif
      // tzset makes the C library read TZ again; changing the environment alone leaves its zone as
      // it was.
      tzset();
    }
  }
  // Sets TZ and reloads the C library's zone. Every test here calls this before FindZone("") so
  // that the local zone follows the value given.
  static void Set(const char* value) {
#ifdef _WIN32
    _putenv(("TZ=" + std::string(value)).c_str());
#else
    setenv("TZ", value, 1);
#endif
    tzset();
  }
  // Empty when TZ was unset at SetUp.
  std::optional<std::string> saved_;
};

TEST_F(LocalZoneTest, BerlinFromARuleAlone) {
#ifdef _WIN32
  GTEST_SKIP() << "the C library of Windows reads no change rule from TZ";
#else
  // A POSIX TZ rule: CET one hour east of UTC (POSIX writes the sign reversed), with CEST from the
  // last Sunday of March at the default 02:00 until the last Sunday of October at 03:00 local
  // time.
  Set("CET-1CEST,M3.5.0,M10.5.0/3");
  std::string problem;
  // An empty name selects the reader's own zone, which reports its name as "local" and must give
  // the same instants as the database zone.
  const auto zone = report::FindZone("", problem);
  ASSERT_TRUE(zone) << problem;
  EXPECT_EQ(zone->Name(), "local");
  ExpectCases(*zone, kBerlin);
#endif
}

// With a fixed zone, a stamp that moves back is taken as written, with no choice between passes,
// so 02:00 after 02:30 stays 02:00 UTC. This test also runs on Windows, since it needs no change
// rule.
TEST_F(LocalZoneTest, AFixedLocalZone) {
  Set("UTC0");
  std::string problem;
  const auto zone = report::FindZone("", problem);
  ASSERT_TRUE(zone) << problem;
  ExpectCases(*zone, {{"UTC",
                       {{"2026/10/25-02:30:00", "2026/10/25-02:30:00"},
                        {"2026/10/25-02:00:00", "2026/10/25-02:00:00"}}}});
}

TEST(InstantTest, FixedOffsetsEverywhere) {
  struct Offset {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  // Accepted forms are "UTC", "Z", and a sign with two-digit hours plus optional minutes, with or
  // without a colon, up to +14:00. Refused are anything beyond 14:00, minute 60, a missing sign,
  // one-digit fields, another separator, lower case, empty text, a bare sign and a trailing space.
  const Offset offsets[] = {
      {"UTC", 0},      {"Z", 0},          {"+05:30", 19800}, {"-08:00", -28800}, {"+0530", 19800},
      {"-03", -10800}, {"+14:00", 50400}, {"+14:30", {}},    {"+15", {}},        {"+05:60", {}},
      {"05:30", {}},   {"+5:30", {}},     {"+05:3", {}},     {"+05-30", {}},     {"", {}},
      {"+", {}},       {"utc", {}},       {"+05:30 ", {}}};
  for (const Offset& o : offsets) {
    EXPECT_EQ(report::ReadOffset(o.text), o.seconds) << '"' << o.text << '"';
  }
  std::string problem;
  const auto india = report::FindZone("+05:30", problem);
  ASSERT_TRUE(india) << problem;
  // A fixed +05:30 is subtracted as it stands: 02:30 local minus 5 h 30 min is 21:00 UTC the day
  // before.
  ExpectCases(*india, {{"India", {{"2026/10/25-02:30:00", "2026/10/24-21:00:00"}}}});
  EXPECT_EQ(report::FormatOffset(19800), "+05:30");
  // -12600 seconds is minus three and a half hours, so FormatOffset writes a sign, two-digit hours
  // and two-digit minutes. Zero comes out as "+00:00".
  EXPECT_EQ(report::FormatOffset(-12600), "-03:30");
  EXPECT_EQ(report::FormatOffset(0), "+00:00");
}

TEST(InstantTest, UnknownZonesAreRefused) {
  // The refused names are a zone the database lacks, an offset past the range ReadOffset takes,
  // and a name that climbs out of the database folder with "..".
  for (const char* name : {"Mars/Olympus_Mons", "+25:00", "Europe/../../etc/passwd"}) {
    std::string problem;
    EXPECT_FALSE(report::FindZone(name, problem)) << name;
    // The message must quote the refused name.
    EXPECT_NE(problem.find(name), std::string::npos) << problem;
  }
}

// A log written in Berlin across both changes: spans and outages in true seconds.
TEST(InstantTest, FiguresAcrossBothChanges) {
#ifdef _WIN32
  GTEST_SKIP() << "no zone database on Windows";
#else
  std::string problem;
  const auto zone = report::FindZone("Europe/Berlin", problem);
  ASSERT_TRUE(zone) << problem;
  const auto answer = [](const char* at) {
    return std::string("Reply from 127.0.0.1: byte=32 time:5ms TTL:64 at ") + at;
  };
  // Spring: 01:59:50 CET is 00:59:50 UTC and 03:00:10 CEST is 01:00:10 UTC, so the outage lasts 20
  // s. Autumn: 02:59:30 CEST is 00:59:30 UTC, and 02:00:30 steps back by more than half the
  // change, so it lands in the second pass at 01:00:30 UTC, 60 s later.
  const std::vector<std::string> lines = {
      answer("2026/03/29-01:59:50"), "Failed to get response.", answer("2026/03/29-03:00:10"),
      answer("2026/10/25-02:59:30"), "Failed to get response.", answer("2026/10/25-02:00:30"),
      answer("2026/10/25-02:10:00")};
  report::Accumulator accumulator;
  report::Clock clock(*zone);
  for (const std::string& line : lines) {
    report::Request request = report::ReadLine(line);
    // Only answered lines carry a stamp, so only they get an instant, set before Add. The
    // unanswered lines reach the accumulator without one.
    if (request.kind == report::LineKind::kAnswered) request.instant = clock.Instant(request.sent);
    accumulator.Add(request);
  }
  const report::Figures f = accumulator.Result();
  ASSERT_EQ(f.outages.Count(), 2u);
  EXPECT_EQ(f.outages.All()[0].seconds, 20);  // not an hour and 20 seconds
  EXPECT_EQ(f.outages.All()[1].seconds, 60);  // not 59 minutes back
  // 29 March 00:59:50 UTC to 25 October 01:10:00 UTC.
  EXPECT_EQ(f.SpanSeconds(), Utc("2026/10/25-01:10:00") - Utc("2026/03/29-00:59:50"));
  // An offset change is recorded at each switch between +01:00 and +02:00. Its last field is the
  // line before the switch and its first field is the line after.
  ASSERT_EQ(f.offsetChanges.size(), 2u);
  EXPECT_EQ(report::Format(f.offsetChanges[1].last), "2026/10/25-02:59:30");
  EXPECT_EQ(report::Format(f.offsetChanges[1].first), "2026/10/25-02:00:30");
  const std::string text = report::RenderText(f);
  EXPECT_NE(text.find("offset      +01:00 until 2026/03/29-01:59:50, +02:00 from "
                      "2026/03/29-03:00:10\n"
                      "offset      +02:00 until 2026/10/25-02:59:30, +01:00 from "
                      "2026/10/25-02:00:30\n"),
            std::string::npos)
      << text;
  // Without instants (no zone given to the accumulator) nothing is made up.
  report::Accumulator plain;
  // Here no line has an instant, so the accumulator has only local stamps to work from.
  for (const std::string& line : lines) plain.Add(report::ReadLine(line));
  const report::Figures p = plain.Result();
  // Outage seconds are optional, and they stay empty when no instants exist.
  EXPECT_FALSE(p.outages.All()[0].seconds);
  EXPECT_TRUE(p.offsetChanges.empty());
  EXPECT_EQ(report::RenderText(p).find("offset"), std::string::npos);
#endif
}

}  // namespace

namespace {

// The chart's time axis is true time too: 20 seconds across the autumn change, not an hour back.
TEST(InstantTest, ChartAxisAcrossTheAutumnChange) {
#ifdef _WIN32
  GTEST_SKIP() << "no zone database on Windows";
#else
  std::string problem;
  const auto zone = report::FindZone("Europe/Berlin", problem);
  ASSERT_TRUE(zone) << problem;
  report::ChartAccumulator chart;
  report::Clock clock(*zone);
  // 02:59:50 CEST is 00:59:50 UTC and 02:00:10 CET is 01:00:10 UTC: 20 true seconds, though the
  // stamps go back almost an hour.
  for (const char* at : {"2026/10/25-02:59:50", "2026/10/25-02:00:10"}) {
    report::Request request =
        report::ReadLine(std::string("Reply from 127.0.0.1: byte=32 time:5ms TTL:64 at ") + at);
    request.instant = clock.Instant(request.sent);
    chart.Add(request);
  }
  const report::ChartData data = chart.Result();
  EXPECT_EQ(data.columnSeconds, 1);
  // Twenty seconds at one second a column, counting both ends, gives 21 columns.
  EXPECT_EQ(data.columns.size(), 21u);
  // Labelled in the offset of the log's first line.
  EXPECT_EQ(data.firstColumn, Utc("2026/10/25-02:59:50"));
#endif
}

}  // namespace
