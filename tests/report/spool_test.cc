// The spool that keeps every outage in fixed memory, and the longest few kept as they come.
#include <cstdint>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "report/outage_list.h"
#include "report/spool.h"

namespace {

struct Record {
  std::uint64_t number;
  std::uint32_t square;
  char tag;
};

Record Make(std::uint64_t i) {
  return {i, static_cast<std::uint32_t>(i * i), static_cast<char>('a' + i % 26)};
}

// Many blocks' worth, read back whole and from the middle, as each record was appended.
void ExpectRoundTrip(report::Spool<Record>& spool, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) spool.Append(Make(i));
  ASSERT_EQ(spool.Count(), count);
  for (const std::uint64_t from : {std::uint64_t{0}, count / 3, count - 1, count}) {
    auto reader = spool.Read(from);
    std::uint64_t expected = from;
    while (const Record* r = reader.Next()) {
      ASSERT_EQ(r->number, expected);
      ASSERT_EQ(r->square, static_cast<std::uint32_t>(expected * expected));
      ASSERT_EQ(r->tag, static_cast<char>('a' + expected % 26));
      ++expected;
    }
    EXPECT_EQ(expected, count) << "from " << from;
  }
}

TEST(SpoolTest, RecordsComeBackInOrderFromTheFileAndTheBlock) {
  const std::uint64_t count = 40 * report::Spool<Record>::kBlockBytes / sizeof(Record) + 17;
  report::Spool<Record> spool;
  ExpectRoundTrip(spool, count);
  EXPECT_TRUE(spool.OnFile());
  // Appending after reading goes on where it was.
  spool.Append(Make(count));
  std::uint64_t last = 0;
  spool.ForEach(spool.Count(), [&](const Record& r) { last = r.number; });
  EXPECT_EQ(last, count);
}

TEST(SpoolTest, WithoutATemporaryFileTheRecordsStayInMemory) {
  const std::filesystem::path missing =
      std::filesystem::temp_directory_path() / "vakto-report-spool-test-no-such-folder";
  ASSERT_FALSE(std::filesystem::exists(missing));
  report::Spool<Record> spool(missing);
  ExpectRoundTrip(spool, 5 * report::Spool<Record>::kBlockBytes / sizeof(Record) + 3);
  EXPECT_FALSE(spool.OnFile());
}

struct Stretch {
  std::uint64_t requests;
  int id;
};

TEST(SpoolTest, OutageListKeepsTheLongestTheLastAndACopyAsItWas) {
  report::OutageList<Stretch> list(3);
  const std::uint64_t lengths[] = {2, 5, 1, 5, 7, 2, 5};
  for (int i = 0; i < 7; ++i) list.Add({lengths[i], i});
  // Longest first; among equals the earlier.
  std::vector<int> longest;
  for (const Stretch& run : list.Longest()) longest.push_back(run.id);
  EXPECT_EQ(longest, (std::vector<int>{4, 1, 3}));
  // A copy with the run still going on at the end: counted and listed there, not in the original.
  report::OutageList<Stretch> copy = list;
  copy.SetOpen({9, 7});
  list.Add({1, 8});
  std::vector<int> all;
  copy.ForEach([&](const Stretch& run) { all.push_back(run.id); });
  EXPECT_EQ(all, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(copy.Count(), 8u);
  EXPECT_EQ(copy.Last()->id, 7);
  EXPECT_EQ(copy.Longest().front().id, 7);
  EXPECT_EQ(list.Count(), 8u);
  EXPECT_EQ(list.All().back().id, 8);
  // Without the whole list, only the count, the longest and the last.
  report::OutageList<Stretch> few(2, false);
  for (int i = 0; i < 7; ++i) few.Add({lengths[i], i});
  EXPECT_TRUE(few.All().empty());
  EXPECT_EQ(few.Count(), 7u);
  EXPECT_EQ(few.Last()->id, 6);
  EXPECT_EQ(few.Longest().size(), 2u);
}

}  // namespace
