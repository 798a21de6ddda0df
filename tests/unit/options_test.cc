/*
 * Checks how the echo tool reads its command line: DecimalValue's conversion of a number word,
 * ScanOptions' walk over the words into an EchoSettings, CheckSettingRanges' limits and the usage
 * screen. Each ScanOptions test starts from SetDefaultSettings, puts a program-name word first and
 * captures standard error. It then compares acceptance, message and every setting, so the tables
 * also fix what a failing scan leaves behind. The log-file tests run in a temporary folder of
 * their own because -x creates files on disk.
 */
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "front/echo_settings.h"
#include "front/options.h"
#include "usage_text.h"

namespace {

struct DecimalCase {
  const char* word;
  int value;
};

// The table shows how a word is read: leading blanks (space, tab, newline, vertical tab, form
// feed, return) are skipped, then one optional sign, then digits up to the first non-digit. No
// digits gives 0, and the result wraps modulo 2^32 into a signed int, so 4294967297 gives 1 and
// 2147483648 gives INT_MIN.
const DecimalCase kDecimalCases[] = {
    {"0", 0},
    {"17", 17},
    {"007", 7},
    {"12ms", 12},
    {"", 0},
    {"abc", 0},
    {"-", 0},
    {"+", 0},
    {"-t", 0},
    {"-5", -5},
    {"+42", 42},
    {" \t\n\v\f\r9", 9},
    {" -3", -3},
    {"- 3", 0},
    {"2147483647", 2147483647},
    {"2147483648", -2147483647 - 1},
    {"4294967295", -1},
    {"4294967297", 1},
    {"-4294967297", -1},
    {"99999999999", 1215752191},  // 99999999999 mod 2^32
};

TEST(DecimalValueTest, ReadsLikeTheCommandLineDoes) {
  for (const DecimalCase& c : kDecimalCases) {
    EXPECT_EQ(DecimalValue(c.word), c.value) << "word \"" << c.word << "\"";
  }
}

// One ScanOptions run with its expected acceptance, exact standard error and the four settings
// afterwards. The defaults are count 4, not continuous, payload 32 and interval 1000 ms, so an
// untouched setting shows those numbers.
struct ScanCase {
  const char* name;
  std::vector<std::string> words;  // after the program's name; the last is the target
  bool accepted;
  std::string message;
  int count;
  bool continuous;
  int payloadSize;
  int intervalMs;
};

// clang-format off
const ScanCase kScanCases[] = {
  // name                    words                                  accepted message                             count  -t     -l  -y
  {"TargetAlone",            {"host"},                                  true, "",                                      4, false, 32, 1000},
  {"Count",                  {"-n", "1", "host"},                       true, "",                                      1, false, 32, 1000},
  {"UpperCaseLetters",       {"-N", "9", "-T", "-L", "64", "-Y", "0", "host"},
                                                                        true, "",                                      9, true,  64, 0},
  {"LaterCountWins",         {"-n", "3", "-n", "7", "host"},            true, "",                                      7, false, 32, 1000},
  {"Interval",               {"-y", "250", "host"},                     true, "",                                      4, false, 32, 250},
  {"CountWithoutDigits",     {"-n", "many", "host"},                    true, "",                                      0, false, 32, 1000},
  {"StrayWordsPassedOver",   {"stray", "words", "host"},                true, "",                                      4, false, 32, 1000},
  {"OptionAsCountValue",     {"-n", "-t", "host"},                      true, "",                                      0, true,  32, 1000},
  {"BlankBeforeMinus",       {"-n", " -5", "host"},                     true, "",                                     -5, false, 32, 1000},
  {"SizeWrapsModulo2To32",   {"-l", "4294967296", "host"},              true, "",                                      4, false, 0,  1000},
  {"NegativeCountWord",      {"-n", "-5", "host"},                      false, "Unrecognized Argument :-5\n",        -5, false, 32, 1000},
  {"UnknownLetter",          {"-q", "host"},                            false, "Unrecognized Argument :-q\n",         4, false, 32, 1000},
  {"Digit",                  {"-1", "host"},                            false, "Unrecognized Argument :-1\n",         4, false, 32, 1000},
  {"TwoLettersInOneWord",    {"-tn", "host"},                           false, "Unrecognized Argument :-tn\n",        4, false, 32, 1000},
  {"DoubleDash",             {"--", "host"},                            false, "Unrecognized Argument :--\n",         4, false, 32, 1000},
  {"LoneDash",               {"-", "host"},                             false, "Unrecognized Argument :-\n",          4, false, 32, 1000},
  {"NonAsciiLetter",         {"-\xc3", "host"},                         false, "Unrecognized Argument :-\xc3\n",      4, false, 32, 1000},
  {"CountBeforeTarget",      {"-n", "host"},                            false, "Argument is not enough\n",            4, false, 32, 1000},
  {"SizeBeforeTarget",       {"-l", "host"},                            false, "Argument is not enough\n",            4, false, 32, 1000},
  {"IntervalBeforeTarget",   {"-Y", "host"},                            false, "Argument is not enough\n",            4, false, 32, 1000},
  {"LogBeforeTarget",        {"-x", "host"},                            false, "Argument is not enough\n",            4, false, 32, 1000},
  {"CountAfterContinuous",   {"-t", "-n", "host"},                      false, "Argument is not enough\n",            4, true,  32, 1000},
  // The scan stops at the first failure: the later -n is never read.
  {"StopsAtFirstFailure",    {"-q", "-n", "2", "host"},                 false, "Unrecognized Argument :-q\n",         4, false, 32, 1000},
  {"KeepsWhatCameBefore",    {"-n", "2", "-z", "-n", "3", "host"},      false, "Unrecognized Argument :-z\n",         2, false, 32, 1000},
};
// clang-format on

std::string CaseName(const testing::TestParamInfo<ScanCase>& info) { return info.param.name; }
// Lets gtest print a failing parameter by its name instead of its raw bytes.
void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.name; }

class ScanOptionsTest : public testing::TestWithParam<ScanCase> {};

// Only a dash plus one letter, n, t, l, y or x in either case, is an option. -n, -l and -y read
// the next word with DecimalValue but leave it to be scanned as well, so -t as a value also sets
// continuous and -5 is then refused, while a blank before the minus hides it. One of these right
// before the last word (the target) fails with "Argument is not enough". Other words are passed
// over, and settings made before a failure stay.
TEST_P(ScanOptionsTest, SetsSettingsOrSaysWhy) {
  const ScanCase& c = GetParam();
  std::vector<std::string> words = c.words;
  words.insert(words.begin(), "vakto");
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  EchoSettings settings;
  SetDefaultSettings(&settings);

  // Capture starts just before the call and ends right after it, so only ScanOptions' messages are
  // compared.
  testing::internal::CaptureStderr();
  bool accepted = ScanOptions(argv.data(), static_cast<int>(argv.size()), &settings);
  std::string message = testing::internal::GetCapturedStderr();

  EXPECT_EQ(accepted, c.accepted);
  EXPECT_EQ(message, c.message);
  EXPECT_EQ(settings.count, c.count);
  EXPECT_EQ(settings.continuous, c.continuous);
  EXPECT_EQ(settings.payloadSize, c.payloadSize);
  EXPECT_EQ(settings.intervalMs, c.intervalMs);
  EXPECT_EQ(settings.logFile, nullptr);
}

// CaseName makes each case's name the test's name, so names must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(CommandLines, ScanOptionsTest, testing::ValuesIn(kScanCases), CaseName);

// Each test gets a fresh folder named after itself under gtest's temporary directory. TearDown
// closes the file settings_ ends with, restores the working directory and deletes the folder.
class LogFileOptionTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::path(testing::TempDir()) /
              (std::string("vakto-options-") +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    // Saved because one test moves into folder_ to create a file by relative name, and the folder
    // must be left before it is removed.
    home_ = std::filesystem::current_path();
    std::filesystem::create_directories(folder_);
    SetDefaultSettings(&settings_);
  }
  void TearDown() override {
    if (settings_.logFile != nullptr) {
      std::fclose(settings_.logFile);
    }
    std::filesystem::current_path(home_);
    std::filesystem::remove_all(folder_);
  }

  bool Scan(std::vector<std::string> words) {
    words.insert(words.begin(), "vakto");
    // Kept in a member rather than the local copy so the argv strings outlive Scan, since
    // settings_.logFileName is read after it returns.
    words_ = words;
    std::vector<char*> argv;
    for (std::string& word : words_) {
      argv.push_back(word.data());
    }
    testing::internal::CaptureStderr();
    bool accepted = ScanOptions(argv.data(), static_cast<int>(argv.size()), &settings_);
    message_ = testing::internal::GetCapturedStderr();
    return accepted;
  }

  std::string Path(const char* name) { return (folder_ / name).string(); }

  std::filesystem::path folder_;
  std::filesystem::path home_;
  std::vector<std::string> words_;
  EchoSettings settings_;
  std::string message_;
};

// The word after -x is the file name even when it starts with a dash, and it is not read again as
// an option: otherwise -n would fail for want of a value, yet count stays 4. The name is relative,
// hence the move into folder_.
TEST_F(LogFileOptionTest, NameBeginningWithDashIsAFileNotAnOption) {
  std::filesystem::current_path(folder_);
  ASSERT_TRUE(Scan({"-x", "-n", "host"}));
  EXPECT_NE(settings_.logFile, nullptr);
  EXPECT_EQ(settings_.count, 4);
  EXPECT_TRUE(std::filesystem::exists(folder_ / "-n"));
  EXPECT_EQ(message_, "");
}

// -l reads "-x" as size 0, and -x is still scanned as an option and opens the file named after it.
TEST_F(LogFileOptionTest, PayloadValueThatIsAnOptionStillOpensTheFile) {
  ASSERT_TRUE(Scan({"-l", "-x", Path("log.txt"), "host"}));
  EXPECT_EQ(settings_.payloadSize, 0);
  EXPECT_NE(settings_.logFile, nullptr);
}

TEST_F(LogFileOptionTest, MissingFolderFails) {
  std::string name = Path("no-such-folder/log.txt");
  EXPECT_FALSE(Scan({"-x", name, "host"}));
  EXPECT_EQ(message_, "Can't create file:" + name + "\n");
  EXPECT_EQ(settings_.logFile, nullptr);
}

// Only the second name is kept in settings_, while the first file is created and left empty.
TEST_F(LogFileOptionTest, SecondFileWinsAndFirstStaysCreated) {
  ASSERT_TRUE(Scan({"-x", Path("first"), "-x", Path("second"), "host"}));
  ASSERT_NE(settings_.logFile, nullptr);
  EXPECT_EQ(std::string(settings_.logFileName), Path("second"));
  EXPECT_TRUE(std::filesystem::exists(Path("first")));
  EXPECT_EQ(std::filesystem::file_size(Path("first")), 0u);
}

TEST_F(LogFileOptionTest, FileOpenedBeforeALaterErrorStaysCreated) {
  EXPECT_FALSE(Scan({"-x", Path("log"), "-q", "host"}));
  EXPECT_EQ(message_, "Unrecognized Argument :-q\n");
  EXPECT_TRUE(std::filesystem::exists(Path("log")));
}

// Count and interval must be 0 or more and payload 0 to 65500; a refused field gets a message
// naming its option and value.
struct RangeCase {
  int count, payloadSize, intervalMs;
  const char* message;  // empty when the settings are accepted
};

const RangeCase kRangeCases[] = {
    {0, 0, 0, ""},
    {4, 65500, 1000, ""},
    {-1, 32, 1000, "Value out of range for -n: -1 (allowed: 0 or more)\n"},
    {4, -1, 1000, "Value out of range for -l: -1 (allowed: 0 to 65500)\n"},
    {4, 65501, 1000, "Value out of range for -l: 65501 (allowed: 0 to 65500)\n"},
    {4, 32, -2147483647 - 1, "Value out of range for -y: -2147483648 (allowed: 0 or more)\n"},
};

TEST(SettingRangesTest, RefusesWhatCannotBeSent) {
  for (const RangeCase& c : kRangeCases) {
    EchoSettings settings;
    SetDefaultSettings(&settings);
    settings.count = c.count;
    settings.payloadSize = c.payloadSize;
    settings.intervalMs = c.intervalMs;
    testing::internal::CaptureStderr();
    bool accepted = CheckSettingRanges(&settings);
    std::string message = testing::internal::GetCapturedStderr();
    // A case should be accepted exactly when its message is empty.
    EXPECT_EQ(accepted, c.message[0] == '\0') << c.message;
    EXPECT_EQ(message, c.message);
  }
}

// The whole usage screen must match kUsageScreen character for character, so any change to the
// help text changes both.
TEST(UsageTest, ScreenIsExact) {
  testing::internal::CaptureStderr();
  PrintUsage();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kUsageScreen);
}

}  // namespace
