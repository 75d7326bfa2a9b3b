// Hostile input and hostile store contents: the program neither crashes nor
// hangs, says what the user must know in one line, touches nothing in the
// working folder but "bin", and never deletes through a link out of it.
#include <malloc.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <random>

#include "store/cipher.h"
#include "store/layout.h"
#include "store/store.h"
#include "tests/harness.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "hostile1";

// Reports every file event in a folder but those on "bin" itself.
class Watch {
 public:
  explicit Watch(const fs::path& dir) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_ALL_EVENTS);
  }
  ~Watch() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // "mask name" for each event outside "bin" since the watch began.
  std::vector<std::string> Outside() {
    std::vector<std::string> seen;
    alignas(inotify_event) char buf[1 << 16];
    for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) {
      for (char* p = buf; p < buf + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        const std::string name = e->len ? e->name : "";
        if (name != "bin") seen.push_back(std::to_string(e->mask) + " '" + name + "'");
        p += sizeof(inotify_event) + e->len;
      }
    }
    return seen;
  }

 private:
  int fd_ = -1;
};

// Puts `bad` at every prompt the program has: ">>", the name, every field,
// the record number for "delete" and the new key (last, as it changes what
// follows).
std::string AtEveryPrompt(const std::string& bad) {
  std::string in = bad + "\nnew\n" + bad + "\n\n\n\n\n\n\n\n";
  for (int field = 0; field < 7; ++field) {
    in += "new\nRec\n";
    for (int f = 0; f < 7; ++f) in += (f == field ? bad : "-") + "\n";
  }
  return in + "list\n" + bad + "\ndelete\n" + bad + "\npasslist\nmaillist\ntimelist\nkey\n" + bad +
         "\nlist\nRec\n";
}

std::string RandomBytes(std::mt19937& rng, std::size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Ciphertext of `value` under kKey, as a field file holds it.
std::string Encrypted(std::string_view value) {
  SetKey(kKey);
  std::string out;
  Coder(value, out);
  return out;
}

// Makes a record folder named `entry` in bin holding the name `name`.
void PlantRecord(const fs::path& bin, const std::string& entry, const std::string& name) {
  fs::create_directories(bin / entry);
  WriteFile(bin / entry / (entry + ".pbn"), Encrypted(name));
}

}  // namespace

TEST(HostileInput, AtEveryPromptNoCrashNoHangNothingOutsideTheStore) {
  std::mt19937 rng(20240513);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"random bytes", RandomBytes(rng, 3000)},
      {"a line of 3 MB", std::string(3 << 20, 'L')},
      {"NUL bytes", std::string("a\0b\0\0", 5)},
      {"lone CR", "x\ry\r"},
      {"CR only", "\r"},
      {"invalid UTF-8", "\xc3\x28 \xed\xa0\x80 \xf8\x88\x80\x80\x80 \xc0\xaf"},
      {"terminal escapes", "\x1b[2J\x1b]0;title\x07\x1b[31mred\x1b[0m\x9b" "6n"},
      {"path tricks", "../../outside.txt"},
      {"absolute path", "/etc/passwd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directory(dir.path() / "bin");
    WriteFile(dir.path() / "outside.txt", "untouched");
    Watch watch(dir.path());
    ASSERT_TRUE(watch.ok());
    const Outcome r = RunKessvald(dir.path(), AtEveryPrompt(c.bytes), {.args = {kKey}});
    EXPECT_EQ(r.status, 0) << (r.status == -1 ? "hung" : r.err);
    // The bytes given as a key read no record name, which is said once.
    const std::string wrong_key = "kessvald: the key reads no record name of this store; wrong key?\n";
    EXPECT_TRUE(r.err.empty() || r.err == wrong_key) << r.err;
    EXPECT_TRUE(r.out.ends_with(">>\n")) << r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 400));
    EXPECT_EQ(watch.Outside(), std::vector<std::string>{});
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(dir.path())) entries.push_back(e.path().filename());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"bin", "outside.txt"}));
    EXPECT_EQ(Slurp(dir.path() / "outside.txt"), "untouched");
  }
}

// A value the store could not read back is not stored: its line is longer
// than any value can be, and ignored; the largest allowed one round-trips.
TEST(HostileInput, ValueTooLargeForTheStoreIsRefused) {
  TempDir dir;
  const std::string largest(kMaxFieldFile, 'v');
  const Outcome stored = RunKessvald(dir.path(), EditorInput("Big", {{"pswd", largest}}), {.args = {kKey}});
  ASSERT_NE(stored.out.find("Record added/updated."), std::string::npos);
  const Outcome refused = RunKessvald(dir.path(), "new\nBig\n" + largest + "w\n", {.args = {kKey}});
  EXPECT_NE(refused.out.find("] Password: \nInput ignored: line too long.\n"), std::string::npos);
  const std::string pbp = (dir.path() / "bin" / mdfive("Big") / mdfive("Big")).string() + ".pbp";
  EXPECT_EQ(fs::file_size(pbp), kMaxFieldFile);
  SetKey(kKey);
  Secret plain;
  EXPECT_TRUE(DeCoder(Slurp(pbp), plain));
  EXPECT_TRUE(std::string_view(plain) == largest);
}

// A line longer than any value the store can hold is ignored at every
// prompt, as an invalid one is.
TEST(HostileInput, OverlongLineIsIgnoredAtEveryPrompt) {
  TempDir dir;
  const Outcome r =
      RunKessvald(dir.path(), AtEveryPrompt(std::string(kMaxFieldFile + 1, 'L')), {.args = {kKey}});
  EXPECT_EQ(r.status, 0) << (r.status == -1 ? "hung" : r.err);
  const std::string ignored = "Input ignored: line too long.\n";
  std::size_t count = 0;
  for (std::size_t p = 0; (p = r.out.find(ignored, p)) != std::string::npos; ++p) ++count;
  EXPECT_EQ(count, 12u) << r.out;
  EXPECT_TRUE(r.out.ends_with(">>\n"));
}

// Endless input without a line feed (`kessvald KEY < /dev/zero`) is read on
// and on without being kept.
TEST(HostileInput, EndlessLineIsNotKept) {
  TempDir dir;
  Session s(dir.path(), {.args = {kKey}});
  ASSERT_TRUE(s.WaitFor(">>\n"));
  const std::string chunk(1 << 20, '\0');
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(s.Send(chunk)) << i;
  // Its peak memory, which /proc shows to anyone.
  const std::string status = Slurp(fs::path("/proc") / std::to_string(s.pid()) / "status");
  const std::size_t at = status.find("VmHWM:");
  ASSERT_NE(at, std::string::npos) << status;
  const long peak_kib = std::stol(status.substr(at + 6));
  EXPECT_LT(peak_kib, 128 << 10) << "a line of 256 MiB is being kept";
  ASSERT_TRUE(s.Send("\nexit\n"));
  EXPECT_EQ(s.Wait(), 0);
  EXPECT_TRUE(s.out().ends_with(">>\nInput ignored: line too long.\n>>\n")) << s.out();
}

// Huge field files, sparse (all zeros, as a planted or damaged file), of
// garbage, or a valid value of 16 MiB, keep no memory once read, and only
// the valid one costs a decryption of the whole file.
TEST(HugeFieldFiles, CostOneBlockAndKeepNoMemory) {
  TempDir dir(FastTempParent());
  WorkIn work(dir.path());
  SetKey(kKey);
  ASSERT_EQ(BaseContur(), StoreState::kCreated);
  const auto plant = [](const std::string& name, const std::function<void(const fs::path&)>& fill) {
    const std::string slot = mdfive(name);
    fs::create_directories(fs::path("bin") / slot);
    fill(FieldPath(slot, ".pbn"));
  };
  for (int i = 0; i < 60; ++i)
    plant("sparse" + std::to_string(i), [](const fs::path& p) {
      std::ofstream(p).close();
      fs::resize_file(p, kMaxFieldFile);
    });
  std::mt19937 rng(7);
  const std::string garbage = RandomBytes(rng, kMaxFieldFile);
  for (int i = 0; i < 3; ++i)
    plant("garbage" + std::to_string(i), [&](const fs::path& p) { WriteFile(p, garbage); });
  const std::string spaces = Encrypted(std::string(kMaxFieldFile - 8, ' ') + "big");
  plant("valid", [&](const fs::path& p) { WriteFile(p, spaces); });
  SetKey(kKey);

  const auto started = std::chrono::steady_clock::now();
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const struct mallinfo2 heap_before = mallinfo2();
  std::vector<std::string> slots;
  std::vector<Secret> names;
  ASSERT_TRUE(SortedSlots(slots, names));
  std::size_t walked = 0;
  ASSERT_TRUE(WalkRecords([&walked](const StoredRecord&) { ++walked; }));
  const struct mallinfo2 heap_after = mallinfo2();
  getrusage(RUSAGE_SELF, &after);

  EXPECT_EQ(walked, 64u);
  EXPECT_EQ(std::count(names.begin(), names.end(), Secret("big")), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), Secret()), 63);
  // What the names hold once read: the read buffers are given back.
  const auto in_use = [](const struct mallinfo2& m) { return m.uordblks + m.hblkhd; };
  EXPECT_LT(in_use(heap_after), in_use(heap_before) + (std::size_t{4} << 20));
  // At the peak, one file and one value at a time (ru_maxrss is in KiB).
  // AddressSanitizer keeps freed blocks in quarantine, which holds pages.
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 160 << 10);
#endif
  // A bound for a hang, not a speed target (the sanitizer build takes about
  // a minute).
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(300));
  SetKey("");
}

TEST(HostileStore, OddHugeAndLoopingFilesReadAsEmpty) {
  TempDir dir;
  const fs::path bin = dir.path() / "bin", outside = dir.path() / "outside";
  fs::create_directories(bin);
  fs::create_directories(outside / "inner");
  WriteFile(outside / "inner" / "keep", "keep");
  // Field files of every length that is not a whole number of blocks.
  for (int n = 0; n < 40; ++n) {
    if (n % 8 == 0 && n != 0) continue;
    const std::string slot = "len" + std::to_string(n);
    fs::create_directory(bin / slot);
    WriteFile(bin / slot / (slot + ".pbn"), std::string(static_cast<std::size_t>(n), 'z'));
  }
  // A huge sparse field file, a FIFO, and links that loop.
  fs::create_directory(bin / "huge");
  std::ofstream(bin / "huge" / "huge.pbn").close();
  fs::resize_file(bin / "huge" / "huge.pbn", 1ull << 40);
  fs::create_directory(bin / "fifo");
  ASSERT_EQ(mkfifo((bin / "fifo" / "fifo.pbn").c_str(), 0600), 0);
  fs::create_symlink("loop", bin / "loop");
  fs::create_symlink("loop2", bin / "loop1");
  fs::create_symlink("loop1", bin / "loop2");
  fs::create_directory(bin / "inloop");
  fs::create_symlink("inloop.pbn", bin / "inloop" / "inloop.pbn");
  const auto entries = std::distance(fs::directory_iterator(bin), fs::directory_iterator());
  const Outcome r = RunKessvald(dir.path(), "list\n1\n2\n45\npasslist\nmaillist\ntimelist\nexit\n", {.args = {kKey}});
  EXPECT_EQ(r.status, 0) << (r.status == -1 ? "hung" : r.err);
  // Nothing readable: every record lists as its number alone.
  std::size_t lines = 0;
  for (std::size_t p = 0; (p = r.out.find(". \n", p)) != std::string::npos; ++p) ++lines;
  EXPECT_EQ(lines, 2 * static_cast<std::size_t>(entries)) << r.out;  // at start-up and on "list"
}

TEST(HostileStore, LinkedSlotFolderIsNeitherWrittenNorDeleted) {
  TempDir dir;
  const fs::path bin = dir.path() / "bin", outside = dir.path() / "outside";
  const std::string slot = mdfive("Linked");
  fs::create_directories(bin);
  fs::create_directories(outside);
  WriteFile(outside / (slot + ".pbn"), Encrypted("Linked"));
  fs::create_directory_symlink(outside, bin / slot);
  const Outcome r = RunKessvald(dir.path(), "new\nLinked\ndelete\n1\n", {.args = {kKey}});
  EXPECT_NE(r.out.find("Name: \nRecord saving error [filesystem].\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("Record deletion error [filesystem].\n>>\n")) << r.out;
  EXPECT_EQ(Slurp(outside / (slot + ".pbn")), Encrypted("Linked"));
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

TEST(HostileStore, DeletionRemovesLinksInsideButNotWhatTheyPointAt) {
  TempDir dir;
  const fs::path bin = dir.path() / "bin", outside = dir.path() / "outside";
  fs::create_directories(outside / "deep");
  WriteFile(outside / "deep" / "keep", "keep");
  WriteFile(outside / "file", "file");
  PlantRecord(bin, mdfive("Bank"), "Bank");
  fs::create_directory_symlink(outside, bin / mdfive("Bank") / "to-folder");
  fs::create_symlink(outside / "file", bin / mdfive("Bank") / "to-file");
  fs::create_directory_symlink(outside / "deep", bin / mdfive("Bank") / "to-deep");
  const Outcome r = RunKessvald(dir.path(), "delete\n1\n", {.args = {kKey}});
  EXPECT_TRUE(r.out.ends_with("Deletion successful.\n>>\n")) << r.out;
  EXPECT_FALSE(fs::exists(fs::symlink_status(bin / mdfive("Bank"))));
  EXPECT_EQ(Slurp(outside / "deep" / "keep"), "keep");
  EXPECT_EQ(Slurp(outside / "file"), "file");
}

// Started in the home folder, the program takes ~/bin for its store: the
// user's folders there are not records and are never deleted; a record is.
TEST(HostileStore, FoldersNotNamedAsSlotsAreNeverDeleted) {
  TempDir dir;
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin / "scripts");
  WriteFile(bin / "scripts" / "backup.sh", "#!/bin/sh");
  PlantRecord(bin, "line\nfeed", "x");
  PlantRecord(bin, mdfive("zz"), "zz");
  const Outcome r =
      RunKessvald(dir.path(), "delete\n1\ndelete\n2\ndelete\n3\n", {.args = {kKey}});
  const std::string refused = "Record num for delete: \nRecord deletion error [filesystem].\n>>\n";
  EXPECT_TRUE(r.out.ends_with(refused + refused +
                              "Record num for delete: \nDeletion successful.\n>>\n"))
      << r.out;
  EXPECT_EQ(Slurp(bin / "scripts" / "backup.sh"), "#!/bin/sh");
  EXPECT_TRUE(fs::exists(bin / "line\nfeed" / "line\nfeed.pbn"));
  EXPECT_FALSE(fs::exists(bin / mdfive("zz")));
}

TEST(HostileStore, StoreFolderReplacedWhileRunning) {
  TempDir dir;
  const fs::path bin = dir.path() / "bin";
  PlantRecord(bin, mdfive("Bank"), "Bank");
  Session s(dir.path(), {.args = {kKey}});
  ASSERT_TRUE(s.WaitFor(">>\n"));
  fs::rename(bin, dir.path() / "moved");
  WriteFile(bin, "a file now");
  ASSERT_TRUE(s.Send("list\n"));
  ASSERT_TRUE(s.WaitFor("Store folder error [filesystem].\n>>\n"));
  ASSERT_TRUE(s.Send("new\nOther\n1\nBank\n"));
  ASSERT_TRUE(s.WaitFor("Name: \nRecord saving error [filesystem].\n>>\n>>\n>>\n"));
  fs::remove(bin);
  fs::rename(dir.path() / "moved", bin);
  ASSERT_TRUE(s.Send("list\nexit\n"));
  EXPECT_EQ(s.Wait(), 0);
  const std::string rule(gLine);
  EXPECT_EQ(s.out(), Banner() + "\n 0001. Bank\n\n>>\nStore folder error [filesystem].\n>>\n" +
                         Lines({rule, "New/update record", rule, "Name: ",
                                "Record saving error [filesystem].", ">>", ">>", ">>",
                                " 0001. Bank", ">>"}));
  EXPECT_EQ(Slurp(dir.path() / "bin" / mdfive("Bank") / (mdfive("Bank") + ".pbn")), Encrypted("Bank"));
}
