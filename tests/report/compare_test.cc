// The pieces of --compare and --html that are not the incident rules: labels, CSV fields, the
// spread kept per chart column, and the SHA-256 of the sources.
#include <string>

#include <gtest/gtest.h>

#include "report/compare.h"
#include "report/sha256.h"
#include "report/spread.h"

namespace {

// The folder is cut at either slash and only the last extension is dropped. A name that is only a
// leading dot stays whole, and a dot in the folder ("a.b/c") does not count.
TEST(CompareTest, LabelIsTheFileNameWithoutFolderAndLastExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"gw.log", "gw"},
      {"/var/log/vakto/router.log", "router"},
      {"logs\\far.txt", "far"},
      {"isp.dns.log", "isp.dns"},
      {"plain", "plain"},
      {".hidden", ".hidden"},
      {"-", "-"},
      {"a.b/c", "c"},
  };
  for (const auto& [path, label] : cases) EXPECT_EQ(report::LabelOf(path), label) << path;
}

// The lone byte 0xE9 is not valid UTF-8; the JSON is expected to carry U+FFFD, encoded as EF BF
// BD, in its place.
TEST(CompareTest, JsonTakesLabelsThatAreNotUtf8) {
  std::vector<report::Series> series(1);
  series[0].label = "caf\xe9";  // a Latin-1 file name
  const std::string json = report::RenderCompareJson(series, {});
  EXPECT_NE(json.find("\"label\":\"caf\xef\xbf\xbd\""), std::string::npos) << json;
}

// A field is quoted only for a comma or a quote, and each inner quote is doubled.
TEST(CompareTest, CsvFieldsAreQuotedOnlyWhenTheyMustBe) {
  EXPECT_EQ(report::CsvField("gw"), "gw");
  EXPECT_EQ(report::CsvField("a,b"), "\"a,b\"");
  EXPECT_EQ(report::CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(report::CompareCsvHeader(), "log,request,time,address,bytes,time_ms,ttl,answered\n");
}

// Times 1 to 1000 once each make the exact quartiles 250, 500 and 750. A result may be low by up
// to an eighth, so the median must fall between 438 and 500.
TEST(CompareTest, SpreadQuantilesStayWithinAnEighthOfTheTruth) {
  report::Spread spread;
  for (std::uint32_t ms = 1; ms <= 1000; ++ms) spread.Add(ms);
  struct {
    std::uint64_t percent;
    std::uint32_t exact;
  } cases[] = {{25, 250}, {50, 500}, {75, 750}};
  for (const auto& c : cases) {
    const std::uint32_t got = spread.Quantile(c.percent, 100, 1, 1000);
    EXPECT_LE(got, c.exact) << c.percent;
    EXPECT_GE(got, c.exact - c.exact / 8) << c.percent;
  }
  EXPECT_EQ(spread.Quantile(0, 100, 1, 1000), 1u);
  // Exact below 16 ms, and never outside the column's least and greatest time.
  report::Spread small;
  for (std::uint32_t ms : {3u, 3u, 7u, 9u}) small.Add(ms);
  // For 3, 3, 7 and 9, half the answers are at most 3 and three quarters are at most 7.
  EXPECT_EQ(small.Quantile(50, 100, 3, 9), 3u);
  EXPECT_EQ(small.Quantile(75, 100, 3, 9), 7u);
  report::Spread huge;
  // A single time near the top of the 32-bit range must come back exactly, since the least and
  // greatest times passed in both equal it.
  huge.Add(4000000000u);
  EXPECT_EQ(huge.Quantile(50, 100, 4000000000u, 4000000000u), 4000000000u);
  // Each probe must satisfy Low(bucket) ≤ ms < Low(bucket + 1), with the bucket below kBuckets,
  // including at the small-value edge of 16 and at powers of two up to 2^20.
  for (std::uint32_t ms : {0u, 15u, 16u, 17u, 31u, 32u, 1000u, 65535u, 1u << 19, 1u << 20}) {
    const int bucket = report::Spread::BucketOf(ms);
    EXPECT_LE(report::Spread::Low(bucket), ms) << ms;
    EXPECT_LT(bucket, report::Spread::kBuckets) << ms;
    if (bucket + 1 < report::Spread::kBuckets) {
      EXPECT_GT(report::Spread::Low(bucket + 1), ms) << ms;
    }
  }
}

// Feeding each text in pieces of 1, 7, 64 and 1000 bytes crosses the 64-byte block edges in
// different places, and the flag false and true must give the same digest.
TEST(CompareTest, Sha256MatchesTheStandardVectorsFedInAnyPieces) {
  const std::string million(1000000, 'a');
  const std::pair<std::string, const char*> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [text, digest] : cases) {
    for (const bool portable : {false, true}) {
      for (std::size_t piece :
           {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{1000}}) {
        report::Sha256 sha(portable);
        for (std::size_t at = 0; at < text.size(); at += piece) {
          // The last piece is cut to what is left: a million bytes in sevens ends with a single
          // byte.
          sha.Update(text.data() + at, std::min(piece, text.size() - at));
        }
        EXPECT_EQ(sha.Hex(), digest)
            << text.size() << " bytes in pieces of " << piece << (portable ? ", portable" : "");
      }
    }
  }
}

}  // namespace
