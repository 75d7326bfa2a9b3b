// The record store: time stamps, layout, field access, saving, the slot
// walk and removal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "store/cipher.h"
#include "store/stamp.h"
#include "store/store.h"
#include "tests/harness.h"

namespace fs = std::filesystem;

TEST(TimeStamp, FormatAndMicroseconds) {
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    timespec when;
    const char* text;
  } cases[] = {
      {{1655112345, 123456789}, "2022-06-13 09:25:45.123456"},
      {{1655112345, 1000}, "2022-06-13 09:25:45.000001"},
      {{1655112345, 999}, "2022-06-13 09:25:45"},  // below one microsecond
      {{1655112345, 0}, "2022-06-13 09:25:45"},
      {{0, 500000000}, "1970-01-01 00:00:00.500000"},
      {{-30690714855, 0}, "0997-06-13 09:25:45"},  // the year is always four digits
  };
  for (const Case& c : cases) EXPECT_EQ(TimeStamp(c.when), c.text);
}

// TZ is set for the whole process, so it is put back to UTC at the end for the tests that follow.
TEST(TimeStamp, UsesLocalTime) {
  setenv("TZ", "UTC-2", 1);  // two hours east of UTC
  tzset();
  EXPECT_EQ(TimeStamp({1655112345, 0}), "2022-06-13 11:25:45");
  setenv("TZ", "UTC", 1);
  tzset();
}

// mdfive gives the MD5 digest of the exact bytes as 32 lowercase hex digits. Even the empty string
// has a digest. A trailing space or a change of case gives a different slot.
TEST(Digest, Md5KnownAnswers) {
  EXPECT_EQ(mdfive(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(mdfive("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(mdfive("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_NE(mdfive("Bank"), mdfive("Bank "));
  EXPECT_NE(mdfive("Bank"), mdfive("bank"));
}

// A field file lives at bin/<slot>/<slot><ext>. Extensions are not always three letters, as the
// phone field's .pbph shows.
TEST(Layout, FieldPaths) {
  EXPECT_EQ(FieldPath("abc", ".pbn"), "bin/abc/abc.pbn");
  EXPECT_EQ(FieldPath("abc", ".pbph"), "bin/abc/abc.pbph");
}

// Runs each test in a fresh working directory with a store folder.
class StoreTest : public ::testing::Test {
 protected:
  // The key is eight bytes, the length DES needs. A fresh store folder must be created for each
  // test.
  void SetUp() override {
    SetKey("kessvald");
    ASSERT_EQ(BaseContur(), StoreState::kCreated);
  }
  void TearDown() override { SetKey(""); }

  // Path of a record's field file, found by hashing the record's name into its slot.
  static fs::path File(std::string_view name, std::string_view ext) {
    return FieldPath(mdfive(name), ext);
  }

  // dir_ comes before work_ so it is built first and destroyed last.
  TempDir dir_;
  WorkIn work_{dir_.path()};
};

// BaseContur makes bin with mode 0700 the first time and answers kExists after that. A symlink to
// a folder also counts as existing, but a plain file named bin gives kFailed.
TEST_F(StoreTest, StoreFolderIsCreatedOnce) {
  EXPECT_EQ(fs::status("bin").permissions(), fs::perms::owner_all);
  EXPECT_EQ(BaseContur(), StoreState::kExists);
  fs::rename("bin", "real");
  fs::create_directory_symlink("real", "bin");
  EXPECT_EQ(BaseContur(), StoreState::kExists);
  fs::remove("bin");
  std::ofstream("bin") << "x";
  EXPECT_EQ(BaseContur(), StoreState::kFailed);
}

// GetInfo trims whitespace at both ends on read. A value made only of spaces reads as empty, but
// it still gets a field file. The ciphertext keeps the value as typed, padded with spaces: the ten
// bytes of "  s3cret \t" decrypt to sixteen.
TEST_F(StoreTest, ValuesRoundTripTrimmed) {
  ASSERT_EQ(SavePswd("Bank", "pswd", "  s3cret \t"), SaveStatus::kOk);
  EXPECT_EQ(GetInfo(mdfive("Bank"), "pswd"), "s3cret");
  ASSERT_EQ(SavePswd("Bank", "site", "   "), SaveStatus::kOk);
  EXPECT_EQ(GetInfo(mdfive("Bank"), "site"), "");
  EXPECT_TRUE(fs::exists(File("Bank", ".pbs")));
  // Stored as typed: the spaces are in the ciphertext.
  Secret plain;
  ASSERT_TRUE(DeCoder(Slurp(File("Bank", ".pbp")), plain));
  EXPECT_EQ(plain, "  s3cret \t      ");
}

// The slot is the digest of the exact name, so "Bank" and "Bank " get two folders. Their stored
// names still read alike because reading trims them.
TEST_F(StoreTest, NamesDifferingInSpaceHaveTwoSlotsButReadAlike) {
  ASSERT_EQ(SavePswd("Bank", "name", "Bank"), SaveStatus::kOk);
  ASSERT_EQ(SavePswd("Bank ", "name", "Bank "), SaveStatus::kOk);
  EXPECT_EQ(GetInfo(mdfive("Bank"), "name"), GetInfo(mdfive("Bank "), "name"));
  std::vector<std::string> slots;
  ASSERT_TRUE(EnumerateSlots(slots));
  EXPECT_EQ(slots.size(), 2u);
}

// The new value replaces the file whole instead of writing over part of it. A hundred bytes pad to
// 104, but "short" pads to one 8-byte block, so the file shrinks to 8 bytes.
TEST_F(StoreTest, OverwriteLeavesNothingOfTheLongerValue) {
  ASSERT_EQ(SavePswd("Bank", "comment", std::string(100, 'x')), SaveStatus::kOk);
  ASSERT_EQ(SavePswd("Bank", "comment", "short"), SaveStatus::kOk);
  EXPECT_EQ(fs::file_size(File("Bank", ".pbc")), 8u);
  EXPECT_EQ(GetInfo(mdfive("Bank"), "comment"), "short");
}

// With umask 0 the modes still come out as 0700 and 0600, so the store sets them itself instead of
// relying on the umask. Saving one field creates only that field's file, with no other field and
// no temporary left.
TEST_F(StoreTest, FirstWriteCreatesFolderAndOneFile) {
  umask(0);
  ASSERT_EQ(SavePswd("", "phone", "555"), SaveStatus::kOk);  // the empty name has a slot too
  umask(022);
  const fs::path folder = fs::path("bin") / mdfive("");
  std::vector<fs::path> entries{fs::directory_iterator(folder), fs::directory_iterator()};
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], File("", ".pbph"));
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(entries[0]).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

// A ten-byte key is refused with kKeyError before anything is made: not even the slot folder
// appears.
TEST_F(StoreTest, InvalidKeyStoresNothing) {
  SetKey("toolongkey");
  EXPECT_EQ(SavePswd("Bank", "name", "Bank"), SaveStatus::kKeyError);
  EXPECT_FALSE(fs::exists(fs::path("bin") / mdfive("Bank")));
}

// Reading follows a symlinked field file: desc's file points at the name file, so desc reads as
// "Bank".
TEST_F(StoreTest, LinkedFieldFileIsRead) {
  ASSERT_EQ(SavePswd("Bank", "name", "Bank"), SaveStatus::kOk);
  fs::create_symlink(fs::absolute(File("Bank", ".pbn")), File("Bank", ".pbd"));
  EXPECT_EQ(GetInfo(mdfive("Bank"), "desc"), "Bank");
}

// A plain file in bin has no field files, so it reads as empty. EnumerateSlots lists every entry,
// including that file and a dot-named one, in no fixed order, which is why the list is sorted
// before comparing.
TEST_F(StoreTest, StrayFileReadsEmptyAndIsEnumerated) {
  std::ofstream("bin/stray") << "12345678";
  std::ofstream("bin/.hidden") << "";
  ASSERT_EQ(SavePswd("Bank", "name", "Bank"), SaveStatus::kOk);
  EXPECT_EQ(GetInfo("stray", "name"), "");
  std::vector<std::string> slots;
  ASSERT_TRUE(EnumerateSlots(slots));
  std::sort(slots.begin(), slots.end());
  EXPECT_EQ(slots, (std::vector<std::string>{".hidden", mdfive("Bank"), "stray"}));
}

// bin is still empty here, so fs::remove succeeds. EnumerateSlots then fails and also clears the
// vector's earlier contents.
TEST_F(StoreTest, EnumerationFailsWithoutStore) {
  fs::remove("bin");
  std::vector<std::string> slots{"old"};
  EXPECT_FALSE(EnumerateSlots(slots));
  EXPECT_TRUE(slots.empty());
}

// A file-size limit of 8 bytes allows only one block. The 31-byte value needs 32, so the write
// fails. SIGXFSZ is ignored so the process gets an error instead of being killed, and the limit is
// restored before the checks. The old value stays and the folder holds just its one field file,
// with no temporary.
TEST_F(StoreTest, FailedWriteKeepsOldValueAndLeavesNoTemporaryFile) {
  ASSERT_EQ(SavePswd("Bank", "pswd", "old"), SaveStatus::kOk);
  const fs::path folder = fs::path("bin") / mdfive("Bank");
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 8;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const SaveStatus status = SavePswd("Bank", "pswd", "a value longer than eight bytes");
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(status, SaveStatus::kFsError);
  EXPECT_EQ(GetInfo(mdfive("Bank"), "pswd"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// A folder at the field file's path makes the save fail, and the slot folder still holds only that
// folder, with no temporary. A plain file where the slot folder belongs also gives kFsError.
TEST_F(StoreTest, WriteFailsWhereTheLayoutIsBlocked) {
  fs::create_directories(File("Bank", ".pbp"));  // a folder where the field file goes
  EXPECT_EQ(SavePswd("Bank", "pswd", "x"), SaveStatus::kFsError);
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path("bin") / mdfive("Bank")),
                          fs::directory_iterator()),
            1);
  std::ofstream(fs::path("bin") / mdfive("Stray")) << "";  // a file where the slot folder goes
  EXPECT_EQ(SavePswd("Stray", "pswd", "x"), SaveStatus::kFsError);
}

// Bank's slot is a symlink to a folder outside the store. The save refuses it and creates nothing
// through it.
TEST_F(StoreTest, WriteNeverFollowsALinkedSlotFolder) {
  fs::create_directory("outside");
  fs::create_directory_symlink(fs::absolute("outside"), fs::path("bin") / mdfive("Bank"));
  EXPECT_EQ(SavePswd("Bank", "pswd", "x"), SaveStatus::kFsError);
  EXPECT_TRUE(fs::is_empty("outside"));
}

// RemoveSlot unlinks the links themselves and never touches what they point to. A second call,
// once the slot is gone, returns false.
TEST_F(StoreTest, RemovalDeletesFilesAndLinksButNotWhatLinksPointTo) {
  ASSERT_EQ(SavePswd("Bank", "name", "Bank"), SaveStatus::kOk);
  const fs::path folder = fs::path("bin") / mdfive("Bank");
  fs::create_directory("outside");
  std::ofstream("outside/keep") << "x";
  fs::create_directory_symlink(fs::absolute("outside"), folder / "link");
  fs::create_symlink(fs::absolute("outside/keep"), folder / "file-link");
  EXPECT_TRUE(RemoveSlot(mdfive("Bank")));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(Slurp("outside/keep"), "x");
  EXPECT_FALSE(RemoveSlot(mdfive("Bank")));  // already gone
}

// A slot folder holds files and links only: anything else is not the
// record's, and the folder is left whole, the entry named.
TEST_F(StoreTest, RemovalRefusesASlotFolderHoldingAStranger) {
  // Beyond naming the entry, RemoveSlot sets errno to ENOTEMPTY. The record's own files are not
  // removed either, since pswd still reads, so the check happens before anything is deleted.
  const std::string slot = mdfive("Bank");
  const fs::path folder = fs::path("bin") / slot;
  ASSERT_EQ(SavePswd("Bank", "name", "Bank"), SaveStatus::kOk);
  ASSERT_EQ(SavePswd("Bank", "pswd", "secret"), SaveStatus::kOk);
  fs::create_directories(folder / "sub");
  WriteFile(folder / "sub" / "f", "x");
  Stranger stranger;
  EXPECT_FALSE(RemoveSlot(slot, &stranger));
  EXPECT_EQ(errno, ENOTEMPTY);
  EXPECT_EQ(stranger.path, folder.string() + "/sub");
  EXPECT_EQ(stranger.what, "a folder");
  EXPECT_EQ(GetInfo(slot, "pswd"), "secret");
  EXPECT_EQ(Slurp(folder / "sub" / "f"), "x");
}

// Only a folder is removed. A plain file or a directory symlink at a slot's name is refused and
// kept, and the link's target keeps its contents.
TEST_F(StoreTest, RemovalRefusesFilesAndLinks) {
  const fs::path stray = fs::path("bin") / mdfive("stray"), link = fs::path("bin") / mdfive("link");
  std::ofstream(stray) << "x";
  EXPECT_FALSE(RemoveSlot(mdfive("stray")));
  EXPECT_TRUE(fs::exists(stray));
  fs::create_directory("outside");
  std::ofstream("outside/keep") << "x";
  fs::create_directory_symlink(fs::absolute("outside"), link);
  EXPECT_FALSE(RemoveSlot(mdfive("link")));
  EXPECT_TRUE(fs::exists(fs::symlink_status(link)));
  EXPECT_TRUE(fs::exists("outside/keep"));
}

// A folder of the user's that happens to lie in the store folder (a ~/bin
// of scripts) is not a record, whatever it holds.
TEST_F(StoreTest, RemovalRefusesFoldersNotNamedAsSlots) {
  // An entry counts as a slot only if its name is exactly 32 lowercase hex digits. An uppercase
  // name, 31 or 33 characters, a non-hex first letter, a plain word and a name holding a newline
  // are all refused, and their contents are kept.
  const std::string slot = mdfive("Bank");
  std::string upper = slot;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  std::string not_hex = slot;
  not_hex[0] = 'g';
  for (const std::string& entry : {std::string("scripts"), upper, slot.substr(1), slot + "0",
                                   not_hex, std::string("line\nfeed")}) {
    fs::create_directory(fs::path("bin") / entry);
    std::ofstream(fs::path("bin") / entry / "backup.sh") << "#!/bin/sh";
    EXPECT_FALSE(RemoveSlot(entry)) << entry;
    EXPECT_TRUE(fs::exists(fs::path("bin") / entry / "backup.sh")) << entry;
  }
}

// Tells whether `path` names an existing entry, a dangling link included.
static bool Present(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

// What may be planted where a save of the password of Bank put its
// temporary file (".<file>.tmp<PID>"): a hard link to a file outside the
// store, a link to it, a FIFO. The save must neither write through it nor
// block on it.
TEST_F(StoreTest, SaveIgnoresWhateverIsPlantedAtAGuessableTemporaryName) {
  // The save's temporary name is the field file's name with a leading dot, then .tmp and the
  // process ID. Plants go at this process's ID and the next one, since the save runs in a forked
  // child that may get either.
  const std::string slot = mdfive("Bank"), file = slot + ".pbp";
  enum class Plant { kHardLink, kLink, kFifo };
  for (const Plant plant : {Plant::kHardLink, Plant::kLink, Plant::kFifo}) {
    ASSERT_EQ(SavePswd("Bank", "pswd", "old"), SaveStatus::kOk);
    WriteFile("outside", "outside the store");
    for (const pid_t pid : {getpid(), getpid() + 1}) {
      const fs::path at = fs::path("bin") / slot / ("." + file + ".tmp" + std::to_string(pid));
      fs::remove(at);
      if (plant == Plant::kHardLink) fs::create_hard_link("outside", at);
      if (plant == Plant::kLink) fs::create_symlink(fs::absolute("outside"), at);
      if (plant == Plant::kFifo) {
        ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
      }
    }
    // In a child with an alarm: a save that blocks on the FIFO ends there.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The alarm kills a child that blocks opening the FIFO, so a hang shows up as a failed exit
      // instead of stalling the test.
      alarm(20);
      // _exit leaves the child without running the test framework's exit handlers. Exit code 0
      // means the save returned kOk.
      _exit(SavePswd("Bank", "pswd", "new") == SaveStatus::kOk ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << static_cast<int>(plant);
    // The outside file keeps its text, so nothing was written through the hard link or the
    // symlink; the new value reads back.
    EXPECT_EQ(Slurp("outside"), "outside the store") << static_cast<int>(plant);
    EXPECT_EQ(GetInfo(slot, "pswd"), "new") << static_cast<int>(plant);
  }
}

// A temporary file left by a killed save holds a value never confirmed: the
// next save of that field removes those older than a minute; a younger one
// may belong to a save running now, and those of other fields wait for
// their own field's save.
TEST_F(StoreTest, SaveRemovesStaleTemporaryFilesOfItsField) {
  // Only temporaries of the password field (.pbp.tmp) that are older than a minute go, whatever
  // follows .tmp. The phone and comment temporaries and the unrelated "notes" file stay.
  // LeftoverTempFiles then lists only the temporaries left, not "notes".
  const std::string slot = mdfive("Bank");
  ASSERT_EQ(SavePswd("Bank", "pswd", "old"), SaveStatus::kOk);
  const fs::path folder = fs::path("bin") / slot;
  struct Case {
    std::string name;
    bool old_enough, removed;
  } cases[] = {
      {"." + slot + ".pbp.tmp4242", true, true},
      {"." + slot + ".pbp.tmp0123456789abcdef", true, true},
      {"." + slot + ".pbp.tmp9999", false, false},
      {"." + slot + ".pbph.tmp4242", true, false},  // the phone field's
      {"." + slot + ".pbc.tmp4242", true, false},
      {"notes", true, false},
  };
  // Both the access and the modification time are set 120 seconds back, past the one-minute bound.
  const timespec two_minutes_ago[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
  for (const Case& c : cases) {
    WriteFile(folder / c.name, "never confirmed");
    if (c.old_enough) {
      ASSERT_EQ(utimensat(AT_FDCWD, (folder / c.name).c_str(), two_minutes_ago, 0), 0);
    }
  }
  ASSERT_EQ(SavePswd("Bank", "pswd", "new"), SaveStatus::kOk);
  for (const Case& c : cases) EXPECT_EQ(Present(folder / c.name), !c.removed) << c.name;
  std::vector<std::string> left = LeftoverTempFiles(slot);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"." + slot + ".pbc.tmp4242", "." + slot + ".pbp.tmp9999",
                                            "." + slot + ".pbph.tmp4242"}));
}

// A first save that writes nothing leaves no slot folder, which would list
// as a nameless record; a folder that holds a record stays.
TEST_F(StoreTest, FailedFirstSaveLeavesNoSlotFolder) {
  // With a 4-byte limit every value write fails, since even the shortest value takes an 8-byte
  // block. A failed first save of New leaves no slot folder, while a failed save into Bank's
  // existing slot keeps its folder and name.
  ASSERT_EQ(SavePswd("Bank", "name", "Bank"), SaveStatus::kOk);
  signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // The hard limit is kept as it was, since an unprivileged process could not raise it back
  // afterwards.
  const rlimit small{4, old_limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const SaveStatus first = SavePswd("New", "name", "a name longer than the limit");
  const SaveStatus again = SavePswd("Bank", "pswd", "a password longer than the limit");
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(first, SaveStatus::kFsError);
  EXPECT_EQ(again, SaveStatus::kFsError);
  EXPECT_FALSE(Present(fs::path("bin") / mdfive("New")));
  EXPECT_EQ(GetInfo(mdfive("Bank"), "name"), "Bank");
}

// Under this fixture's key: a 7-byte file is not a whole DES block, and a folder or dangling link
// cannot be read as a field. The comment saved under the other key does not decrypt. An empty file
// is the empty value, and the phone field was never written.
TEST_F(StoreTest, ReadFieldTellsAbsentFromUnreadable) {
  ASSERT_EQ(SavePswd("Bank", "pswd", "  s3cret  "), SaveStatus::kOk);
  const std::string slot = mdfive("Bank");
  WriteFile(FieldPath(slot, ".pbs"), "1234567");                  // not a multiple of 8
  fs::create_directory(FieldPath(slot, ".pbl"));              // a folder in its place
  fs::create_symlink("nowhere", FieldPath(slot, ".pbe"));     // dangling link
  WriteFile(FieldPath(slot, ".pbd"), "");                         // empty: the empty value
  SetKey("zyxwvuts");
  ASSERT_EQ(SavePswd("Bank", "comment", "other key"), SaveStatus::kOk);
  SetKey("kessvald");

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
  // Reset to the fixture's key after the short key, so the absent-slot checks below run under a
  // usable key.
  SetKey("short");  // a key DES cannot use reads nothing
  EXPECT_EQ(ReadField(slot, "pswd", value), FieldState::kUnreadable);
  EXPECT_EQ(GetInfo(slot, "pswd"), "");
  SetKey("kessvald");
  EXPECT_EQ(ReadField(mdfive("nobody"), "name", value), FieldState::kAbsent);
  WriteFile("bin/stray", "x");
  EXPECT_EQ(ReadField("stray", "name", value), FieldState::kAbsent);
}

// The link is relative and points at Bank's folder; KindOfSlot does not follow it, so it is
// kOther.
TEST_F(StoreTest, KindOfSlot) {
  ASSERT_EQ(SavePswd("Bank", "name", "Bank"), SaveStatus::kOk);
  WriteFile("bin/stray", "x");
  fs::create_directory_symlink(mdfive("Bank"), "bin/link");
  EXPECT_EQ(KindOfSlot(mdfive("Bank")), SlotKind::kFolder);
  EXPECT_EQ(KindOfSlot("stray"), SlotKind::kOther);
  EXPECT_EQ(KindOfSlot("link"), SlotKind::kOther);
  EXPECT_EQ(KindOfSlot(mdfive("nobody")), SlotKind::kNone);
}

// The stored names decide the order, not the record names: "twin " and "twin" are two slots whose
// stored names are both "twin". The nameless stray file sorts first, and once bin is gone
// SortedSlots fails with an empty output.
TEST_F(StoreTest, SortedSlotsFollowNamesInByteOrderAndKeepTies) {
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
  EXPECT_EQ(slots[0], "stray");
  const auto first = [&](const std::string& s) { return std::find(found.begin(), found.end(), s); };
  EXPECT_LT(first(slots[4]), first(slots[5]));
  fs::remove_all("bin");
  EXPECT_FALSE(SortedSlots(slots, names));
  EXPECT_TRUE(slots.empty());
}
