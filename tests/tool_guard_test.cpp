// The check before a write: a key that reads no name of the store, or only
// some of them, is refused.
#include <gtest/gtest.h>

#include "store/cipher.h"
#include "tests/harness.h"
#include "tests/store_fixture.h"
#include "tools/guard.h"

namespace {

constexpr std::string_view kA = "keyAAAA1", kB = "keyBBBB2";

// An empty name saves a record that has only a pswd field; every_name and allow_mixed go to
// KeyMayWrite, and allowed is its expected answer.
struct GuardCase {
  const char* what;
  std::vector<std::pair<std::string_view, std::string_view>> records;  // key, name
  bool every_name, allow_mixed, allowed;
};

class Guard : public testing::TestWithParam<GuardCase> {};

TEST_P(Guard, AllowsOnlyAKeyThatReadsTheStore) {
  const GuardCase& c = GetParam();
  TempDir dir;
  for (const auto& [key, name] : c.records)
    SaveRecord(dir.path(), key, name, name.empty() ? FieldValues{{"pswd", "p"}}
                                                   : FieldValues{{"name", name}});
  WorkIn work(dir.path());
  SetKey(kA);
  testing::internal::CaptureStderr();
  // A refusal must write its reason to stderr and an allowance must write nothing, hence
  // err.empty() equals allowed.
  EXPECT_EQ(KeyMayWrite(c.every_name, c.allow_mixed), c.allowed) << c.what;
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.empty(), c.allowed) << c.what << ": " << err;
  SetKey("");
}

// With every_name false one readable name is enough; with it true one unreadable name refuses
// unless mixing is allowed; mixing never lets through a key that reads no name, and a record
// without a name is not counted.
INSTANTIATE_TEST_SUITE_P(
    Cases, Guard,
    testing::Values(
        GuardCase{"no store", {}, true, false, true},
        GuardCase{"all names read", {{kA, "One"}, {kA, "Two"}}, true, false, true},
        GuardCase{"no name reads", {{kB, "One"}, {kB, "Two"}}, false, false, false},
        GuardCase{"no name reads, mixing allowed", {{kB, "One"}}, true, true, false},
        GuardCase{"some read, first is enough", {{kA, "One"}, {kB, "Two"}}, false, false, true},
        GuardCase{"some read, every name asked", {{kA, "One"}, {kB, "Two"}}, true, false, false},
        GuardCase{"some read, mixing allowed", {{kA, "One"}, {kB, "Two"}}, true, true, true},
        GuardCase{"only a nameless record", {{kB, ""}}, true, false, true}));

TEST(Guard, SaysWhyItRefuses) {
  TempDir dir;
  SaveRecord(dir.path(), kB, "One", {{"name", "One"}});
  SaveRecord(dir.path(), kA, "Two", {{"name", "Two"}});
  WorkIn work(dir.path());
  SetKey("keyDDDD4");  // neither key, nor one of them with other parity bits
  testing::internal::CaptureStderr();
  EXPECT_FALSE(KeyMayWrite(false, false));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "the key reads no record of this store; wrong key?\n");
  // kA reads "Two" but not "One", giving 1 of the 2 names.
  SetKey(kA);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(KeyMayWrite(true, false));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "the key reads 1 of the 2 record names of this store; mixed keys? "
            "(--allow-mixed-keys writes anyway)\n");
  SetKey("");
}

}  // namespace
