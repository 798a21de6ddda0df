// The stand-in resolution against the C library's own gethostbyname, form by form. Forms that
// reach the system's resolver are looked up only inside a network namespace of the test's own,
// so nothing leaves the machine.
#include <netdb.h>
#include <sched.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_names.h"

namespace {

struct Answer {
  bool found = false;
  int error = 0;  // h_errno when nothing was found
  std::string name;
  int type = 0;
  int length = 0;
  std::vector<std::string> aliases;
  std::vector<std::string> addresses;
  const hostent* record = nullptr;
};

// Copies the record out before the next call overwrites it.
Answer Take(const hostent* host) {
  Answer answer;
  answer.record = host;
  if (host == nullptr) {
    answer.error = h_errno;
    return answer;
  }
  answer.found = true;
  answer.name = host->h_name;
  answer.type = host->h_addrtype;
  answer.length = host->h_length;
  for (char** alias = host->h_aliases; *alias != nullptr; ++alias) {
    answer.aliases.push_back(*alias);
  }
  for (char** address = host->h_addr_list; *address != nullptr; ++address) {
    answer.addresses.push_back(std::string(*address, host->h_length));
  }
  return answer;
}

struct Form {
  const char* label;
  std::string name;
  bool answeredHere;    // no resolver behind it: the stand-in's own answer or refusal
  const char* address;  // the address found, or nullptr for none
};

const Form kForms[] = {
    {"Plain", "127.0.0.1", true, "\x7f\x00\x00\x01"},
    {"DocumentationRange", "203.0.113.255", true, "\xcb\x00\x71\xff"},
    {"TwoParts", "127.1", true, "\x7f\x00\x00\x01"},
    {"ThreePartsLastSixteenBits", "1.2.65535", true, "\x01\x02\xff\xff"},
    {"TwoPartsLastTwentyFourBits", "1.16777215", true, "\x01\xff\xff\xff"},
    {"OctalPart", "0127.0.0.1", true, "\x57\x00\x00\x01"},
    {"ManyLeadingZeros", "00000000000000000000127.1", true, "\x57\x00\x00\x01"},
    {"ZeroPaddedLastPart", "127.0.0.01", true, "\x7f\x00\x00\x01"},
    {"OneNumber", "4294967295", true, "\xff\xff\xff\xff"},
    {"Zero", "0", true, "\0\0\0\0"},
    {"PartAbove255", "198.51.100.256", true, nullptr},
    {"NumberAbove32Bits", "4294967296", true, nullptr},
    {"HugeNumber", "99999999999999999999999", true, nullptr},
    {"NotOctal", "198.51.100.08", true, nullptr},
    {"EmptyPart", "1..2", true, nullptr},
    {"FiveParts", "198.51.100.7.9", true, nullptr},
    {"ThreePartsOverSixteenBits", "1.2.65536", true, nullptr},
    {"TwoPartsOverTwentyFourBits", "1.16777216", true, nullptr},
    {"HexParts", "0x7f.0.0.1", false, nullptr},
    {"HexShort", "0x7f.1", false, nullptr},
    {"HexNumber", "0x7f000001", false, nullptr},
    {"TrailingDot", "127.0.0.1.", false, nullptr},
    {"LeadingBlank", " 127.0.0.1", false, nullptr},
    {"TrailingWords", "127.0.0.1 junk", false, nullptr},
    {"TrailingTab", "127.0.0.1\t", false, nullptr},
    {"TrailingLineFeed", "198.51.100.4\n", false, nullptr},
    {"Empty", "", false, nullptr},
    {"LoneDot", ".", false, nullptr},
    {"OverlongDigits", std::string(300, '1'), false, nullptr},
    {"HostsFileName", "localhost", false, "\x7f\x00\x00\x01"},
};

bool isolated = false;

class HostNamesTest : public testing::TestWithParam<Form> {
 protected:
  static void SetUpTestSuite() { isolated = unshare(CLONE_NEWNET) == 0; }
};

TEST_P(HostNamesTest, AnswersAsTheCLibrary) {
  const Form& form = GetParam();
  if (!form.answeredHere && !isolated) {
    GTEST_SKIP() << "goes to the resolver, and no network namespace could be made (not root)";
  }
  h_errno = 0;
  Answer library = Take(gethostbyname(form.name.c_str()));
  h_errno = 0;
  Answer ours = Take(WinsockGetHostByName(form.name.c_str()));

  EXPECT_EQ(ours.found, library.found);
  EXPECT_EQ(ours.error, library.error);
  EXPECT_EQ(ours.name, library.name);
  EXPECT_EQ(ours.type, library.type);
  EXPECT_EQ(ours.length, library.length);
  EXPECT_EQ(ours.aliases, library.aliases);
  EXPECT_EQ(ours.addresses, library.addresses);
  if (form.address == nullptr) {
    EXPECT_FALSE(library.found);
  } else {
    ASSERT_TRUE(library.found);
    EXPECT_EQ(library.type, AF_INET);
    EXPECT_EQ(library.addresses.at(0), std::string(form.address, 4));
  }
  // The C library hands back its one static record; a form passed on comes back in it.
  if (ours.found) {
    EXPECT_EQ(ours.record == library.record, !form.answeredHere);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, HostNamesTest, testing::ValuesIn(kForms),
                         [](const testing::TestParamInfo<Form>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
