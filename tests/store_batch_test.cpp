// The batched field reader against GetInfo, on both of its paths, over a
// store holding every kind of thing a hostile folder may hold.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "store/batch.h"
#include "store/cipher.h"
#include "store/layout.h"
#include "store/store.h"
#include "tests/harness.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKey = "batchkey";

std::string Encrypted(std::string_view value) {
  std::string out;
  Cipher(kKey).Encrypt(value, out);
  return out;
}

// The store of a test folder, the working directory while it lives: more
// records than the reader keeps in flight, then slots whose files are not
// what they should be.
class BatchStore : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (GetParam() != nullptr) setenv("KESSVALD_IO", GetParam(), 1);
    SetKey(kKey);
    BaseContur();
    for (int i = 0; i < 150; ++i) {
      const std::string name = "Record " + std::to_string(i);
      SavePswd(name, "name", "  " + name + " ");
      // Every third field missing, so that slots finish in a different order.
      for (std::size_t f = 1; f < kFields.size(); ++f)
        if ((i + static_cast<int>(f)) % 3 != 0)
          SavePswd(name, kFields[f].key, std::string(kFields[f].key) + std::to_string(i));
    }
    const fs::path bin = dir_.path() / "bin";
    const auto slot = [&](const std::string& s) {
      fs::create_directory(bin / s);
      return bin / s / s;
    };
    const fs::path linked = slot("linked");
    WriteFile(linked.string() + ".pbs", Encrypted("the site"));
    fs::create_symlink("linked.pbs", linked.string() + ".pbn");
    fs::create_symlink("linked.pbn", linked.string() + ".pbl");
    fs::create_symlink(linked.string() + ".pbs", linked.string() + ".pbe");  // absolute
    const fs::path loop = slot("loop");
    fs::create_symlink("loop.pbn", loop.string() + ".pbn");
    fs::create_symlink("loop.pbs", loop.string() + ".pbl");
    fs::create_symlink("loop.pbl", loop.string() + ".pbs");
    ASSERT_EQ(mkfifo((slot("fifo").string() + ".pbn").c_str(), 0600), 0);
    const fs::path odd = slot("odd");
    WriteFile(odd.string() + ".pbn", Encrypted("odd name").substr(0, 7));
    WriteFile(odd.string() + ".pbs", Encrypted("odd site") + "x");
    WriteFile(odd.string() + ".pbl", "");
    WriteFile(odd.string() + ".pbe", std::string(16, '\xff'));  // not UTF-8 once decrypted
    const fs::path huge = slot("huge");
    WriteFile(huge.string() + ".pbn", "");
    fs::resize_file(huge.string() + ".pbn", kMaxFieldFile + 8);
    WriteFile(huge.string() + ".pbs", "");
    fs::resize_file(huge.string() + ".pbs", std::uintmax_t{1} << 40);
    // Larger than the reader holds in flight, within the limit: read alone.
    WriteFile(huge.string() + ".pbl", Encrypted(std::string(300000, 'L')));
    fs::create_directory(slot("folders").string() + ".pbn");
    fs::create_directory(slot("folders").string() + ".pbs");
    slot("empty");
    WriteFile(bin / "plainfile", Encrypted("not a slot"));
    fs::create_symlink("nowhere", bin / "dangling");
    fs::create_symlink("dangling2", bin / "dangling2");
  }
  void TearDown() override {
    SetKey("");
    unsetenv("KESSVALD_IO");
  }

  TempDir dir_{FastTempParent()};
  WorkIn work_{dir_.path()};
};

// Reads `fields` of every slot through ReadFields and compares each value
// with GetInfo's, and the order in which the slots arrive.
void ExpectAsGetInfo(const std::vector<const Field*>& fields) {
  std::vector<std::string> slots;
  ASSERT_TRUE(EnumerateSlots(slots));
  std::size_t next = 0;
  ReadFields(slots, fields, [&](std::size_t i, std::span<Secret> values) {
    ASSERT_EQ(i, next++);
    ASSERT_EQ(values.size(), fields.size());
    for (std::size_t j = 0; j < fields.size(); ++j)
      EXPECT_TRUE(values[j] == GetInfo(slots[i], fields[j]->key))
          << slots[i] << fields[j]->ext << ": \"" << std::string_view(values[j]) << "\"";
  });
  EXPECT_EQ(next, slots.size());
}

TEST_P(BatchStore, EveryFieldReadsAsGetInfoReadsIt) {
  std::vector<const Field*> all;
  for (const Field& f : kFields) all.push_back(&f);
  ExpectAsGetInfo(all);
  // The values that show the hostile files were read by the rules.
  EXPECT_TRUE(GetInfo("linked", "name") == "the site");
  EXPECT_EQ(std::string_view(GetInfo("huge", "login")), std::string(300000, 'L'));
  EXPECT_TRUE(GetInfo("huge", "site").empty());
}

TEST_P(BatchStore, FieldsComeInTheOrderAsked) {
  ExpectAsGetInfo({FindField("time"), FindField("name")});
  ExpectAsGetInfo({FindField("login")});
}

std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

// The ring closes the files it reads, after the walk has handed on the last
// slot: a console session walks the store again and again.
TEST_P(BatchStore, EveryFileIsClosedWhenTheWalkReturns) {
  std::vector<std::string> slots;
  ASSERT_TRUE(EnumerateSlots(slots));
  std::vector<const Field*> all;
  for (const Field& f : kFields) all.push_back(&f);
  const std::size_t before = OpenDescriptors();
  for (int walk = 0; walk < 3; ++walk) ReadFields(slots, all, [](std::size_t, std::span<Secret>) {});
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_P(BatchStore, NoSlotsCallsNothing) {
  bool called = false;
  const Field* name[] = {FindField("name")};
  ReadFields({}, name, [&](std::size_t, std::span<Secret>) { called = true; });
  EXPECT_FALSE(called);
}

INSTANTIATE_TEST_SUITE_P(Paths, BatchStore, ::testing::Values(nullptr, "plain"),
                         [](const auto& info) {
                           return std::string(info.param == nullptr ? "Batched" : "Plain");
                         });

}  // namespace
