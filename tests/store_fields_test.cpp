// The store operations the maintenance program builds on: reading a field
// with its state, the kind of a store entry, master-list order, the keyed
// cipher and copying entries as they are.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "store/cipher.h"
#include "store/files.h"
#include "store/layout.h"
#include "store/store.h"
#include "tests/harness.h"

namespace fs = std::filesystem;

namespace {

// Works in a fresh folder.
class InTempFolder : public testing::Test {
 protected:
  // Declared before work_ so the folder exists when WorkIn enters it. Members are destroyed in
  // reverse order, so work_ leaves the folder before dir_ removes it.
  TempDir dir_;
  WorkIn work_{dir_.path()};
};

// Works in a fresh store under one key.
class StoreFolder : public InTempFolder {
 protected:
  // The eight-byte key is set before BaseContur, which must answer kCreated. Every test therefore
  // starts in a store folder made just for it, holding no records.
  void SetUp() override {
    SetKey("abcdefgh");
    ASSERT_EQ(BaseContur(), StoreState::kCreated);
  }
  // Clears the key so it does not carry over into the next test.
  void TearDown() override { SetKey(""); }
};

// Each field file of Bank is spoiled in a different way. ReadField must tell a missing file
// (kAbsent) from one that is there but cannot be deciphered (kUnreadable). In every case it
// replaces the "left over" text, and GetInfo gives the same text, empty for both failures.
TEST_F(StoreFolder, ReadFieldTellsAbsentFromUnreadable) {
  ASSERT_EQ(SavePswd("Bank", "pswd", "  s3cret  "), SaveStatus::kOk);
  const std::string slot = mdfive("Bank");
  WriteFile(FieldPath(slot, ".pbs"), "1234567");                  // not a multiple of 8
  fs::create_directory(FieldPath(slot, ".pbl"));              // a folder in its place
  fs::create_symlink("nowhere", FieldPath(slot, ".pbe"));     // dangling link
  WriteFile(FieldPath(slot, ".pbd"), "");                         // empty: the empty value
  // The comment is written under a second key, so its file exists but does not decrypt under
  // abcdefgh.
  SetKey("zyxwvuts");
  ASSERT_EQ(SavePswd("Bank", "comment", "other key"), SaveStatus::kOk);
  SetKey("abcdefgh");

  struct Case {
    std::string_view key;
    FieldState state;
    std::string_view value;
  } const cases[] = {
      {"pswd", FieldState::kRead, "s3cret"},  {"site", FieldState::kUnreadable, ""},
      {"login", FieldState::kUnreadable, ""}, {"email", FieldState::kUnreadable, ""},
      {"comment", FieldState::kUnreadable, ""}, {"phone", FieldState::kAbsent, ""},
      {"desc", FieldState::kRead, ""},
  };
  for (const Case& c : cases) {
    Secret value("left over");
    EXPECT_EQ(ReadField(slot, c.key, value), c.state) << c.key;
    EXPECT_EQ(value, c.value) << c.key;
    EXPECT_EQ(GetInfo(slot, c.key), c.value) << c.key;
  }
  Secret value;
  SetKey("short");  // a key DES cannot use reads nothing
  EXPECT_EQ(ReadField(slot, "pswd", value), FieldState::kUnreadable);
  EXPECT_EQ(GetInfo(slot, "pswd"), "");
  SetKey("abcdefgh");
  // A slot with no folder and a slot that is a plain file both read as absent, not as unreadable.
  EXPECT_EQ(ReadField(mdfive("nobody"), "name", value), FieldState::kAbsent);
  WriteFile("bin/stray", "x");
  EXPECT_EQ(ReadField("stray", "name", value), FieldState::kAbsent);
}

// Only a real folder counts as kFolder. A plain file and a relative directory symlink to Bank's
// folder are both kOther, so the link is not followed.
TEST_F(StoreFolder, KindOfSlot) {
  ASSERT_EQ(SavePswd("Bank", "name", "Bank"), SaveStatus::kOk);
  WriteFile("bin/stray", "x");
  fs::create_directory_symlink(mdfive("Bank"), "bin/link");
  EXPECT_EQ(KindOfSlot(mdfive("Bank")), SlotKind::kFolder);
  EXPECT_EQ(KindOfSlot("stray"), SlotKind::kOther);
  EXPECT_EQ(KindOfSlot("link"), SlotKind::kOther);
  EXPECT_EQ(KindOfSlot(mdfive("nobody")), SlotKind::kNone);
}

// Names are compared byte by byte, so "Zeta" sorts before "alpha", and the escaped name, whose
// first byte lies above every ASCII letter, sorts last.
TEST_F(StoreFolder, SortedSlotsFollowNamesInByteOrderAndKeepTies) {
  for (std::string_view name : {"beta", "Zeta", "alpha", "\xc3\xa9t\xc3\xa9"})
    ASSERT_EQ(SavePswd(name, "name", name), SaveStatus::kOk);
  // Two records whose stored names read alike: they keep enumeration order.
  ASSERT_EQ(SavePswd("twin ", "name", "twin"), SaveStatus::kOk);
  ASSERT_EQ(SavePswd("twin", "name", "twin"), SaveStatus::kOk);
  WriteFile("bin/stray", "x");
  std::vector<std::string> found, slots;
  ASSERT_TRUE(EnumerateSlots(found));
  std::vector<Secret> names;
  ASSERT_TRUE(SortedSlots(slots, names));
  std::vector<std::string> read;
  for (const Secret& n : names) read.emplace_back(n);
  EXPECT_EQ(read, (std::vector<std::string>{"", "Zeta", "alpha", "beta", "twin", "twin",
                                            "\xc3\xa9t\xc3\xa9"}));
  // The stray file has no name field, so it reads as the empty name and sorts first.
  EXPECT_EQ(slots[0], "stray");
  const auto first = [&](const std::string& s) { return std::find(found.begin(), found.end(), s); };
  // The two "twin" records keep the order EnumerateSlots gave them, so equal names are sorted
  // stably.
  EXPECT_LT(first(slots[4]), first(slots[5]));
  // Without the store folder, SortedSlots fails and leaves the output empty rather than stale.
  fs::remove_all("bin");
  EXPECT_FALSE(SortedSlots(slots, names));
  EXPECT_TRUE(slots.empty());
}

// Each Cipher uses only its own key: text encrypted under the first does not decrypt under the
// second. Decrypting returns the text padded with spaces to a multiple of eight, so 13 bytes come
// back as 16. A five-byte key can neither encrypt nor decrypt.
TEST(KeyedCipher, EachCipherKeepsItsOwnKey) {
  const Cipher first("abcdefgh"), second("zyxwvuts"), short_key("short");
  std::string cipher;
  ASSERT_TRUE(first.Encrypt("value of nine", cipher));
  Secret plain;
  EXPECT_FALSE(second.Decrypt(cipher, plain));
  ASSERT_TRUE(first.Decrypt(cipher, plain));
  EXPECT_EQ(plain, "value of nine   ");
  EXPECT_FALSE(short_key.Encrypt("x", cipher));
  EXPECT_FALSE(short_key.Decrypt(cipher, plain));
}

// The tree holds a NUL byte, a nested folder, a relative link pointing outside and unusual modes,
// so the copy must keep bytes, link text and permissions. inner gets mode 0500 only after deep is
// written, because afterwards no file could be created in it.
class CopyEntryTest : public InTempFolder {
 protected:
  void SetUp() override {
    fs::create_directories("from/tree/inner");
    fs::create_directory("to");
    WriteFile("from/tree/file", std::string("a\0b", 3));
    WriteFile("from/tree/inner/deep", "deep");
    fs::create_symlink("../elsewhere", "from/tree/link");
    chmod("from/tree/file", 0640);
    chmod("from/tree/inner", 0500);
  }
};

TEST_F(CopyEntryTest, CopiesFilesLinksAndFoldersAsTheyAre) {
  Fd from(open("from", O_RDONLY | O_DIRECTORY)), to(open("to", O_RDONLY | O_DIRECTORY));
  // The link is copied as a link with the same text, not followed; its target does not exist.
  ASSERT_TRUE(CopyEntry(from.fd, to.fd, "tree"));
  EXPECT_EQ(Slurp("to/tree/file"), std::string("a\0b", 3));
  EXPECT_EQ(Slurp("to/tree/inner/deep"), "deep");
  EXPECT_EQ(fs::read_symlink("to/tree/link"), "../elsewhere");
  EXPECT_EQ(fs::status("to/tree/file").permissions(), fs::perms(0640));
  EXPECT_EQ(fs::status("to/tree/inner").permissions(), fs::perms(0500));
  // The copy's name is taken: nothing is overwritten.
  EXPECT_FALSE(CopyEntry(from.fd, to.fd, "tree"));
}

// A FIFO is refused and nothing is made in its place. symlink_status would notice even a dangling
// link. A source that does not exist fails too.
TEST_F(CopyEntryTest, RefusesWhatIsNeitherFileNorLinkNorFolder) {
  ASSERT_EQ(mkfifo("from/fifo", 0600), 0);
  Fd from(open("from", O_RDONLY | O_DIRECTORY)), to(open("to", O_RDONLY | O_DIRECTORY));
  EXPECT_FALSE(CopyEntry(from.fd, to.fd, "fifo"));
  EXPECT_FALSE(CopyEntry(from.fd, to.fd, "missing"));
  EXPECT_FALSE(fs::exists(fs::symlink_status("to/fifo")));
}

}  // namespace
