// The destructive commands (the tool's delete, the console's delete, rekey)
// on stores that hold what no record holds: a mount point, a deep tree, a
// slot folder that is a link, a FIFO, a socket. Each refuses, naming the
// entry, under a small stack, and changes nothing inside the store or
// outside it. And rekey struck by read errors ends wholly under the old key.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "store/layout.h"
#include "tests/harness.h"
#include "tests/store_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKey = "walls-01", kNewKey = "walls-02";

// Every entry below root, a link not followed: its kind and its bytes or
// target. A chain of folders "d" is not walked down (RemoveDeepTree counts
// it).
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> all;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& p = it->path();
    const std::string what = it->is_symlink()        ? "link " + fs::read_symlink(p).string()
                             : it->is_directory()    ? "folder"
                             : it->is_regular_file() ? "file " + Slurp(p)
                                                     : "other";
    all[fs::relative(p, root).string()] = what;
    if (p.filename() == "d") it.disable_recursion_pending();
  }
  return all;
}

// Bind-mounts the folder from at the folder to; empty on success, else why not.
std::string BindMount(const fs::path& from, const fs::path& to) {
  if (const std::string why = PrivateMounts(); !why.empty()) return why;
  if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return "mount: " + std::string(strerror(errno));
  return {};
}

enum class Plant { kMount, kDeep, kLinkedSlot, kFifo, kSocket };
enum class Command { kToolDelete, kConsoleDelete, kRekey };

// A folder with a store under kKey of Bank, whose slot folder a plant goes
// into, and Mail beside it; with `linked`, also Linked, whose slot folder is
// a link to the folder "outside" beside the store. That folder holds a file
// of its own either way.
class HostileStore {
 public:
  explicit HostileStore(bool linked) {
    SaveRecord(dir_.path(), kKey, "Bank", {{"name", "Bank"}, {"pswd", "bank secret"}});
    SaveRecord(dir_.path(), kKey, "Mail", {{"name", "Mail"}, {"pswd", "mail secret"}});
    if (linked) {
      SaveRecord(dir_.path(), kKey, "Linked", {{"name", "Linked"}, {"pswd", "linked secret"}});
      fs::rename(bin() / mdfive("Linked"), outside());
      fs::create_directory_symlink(outside(), bin() / mdfive("Linked"));
    }
    fs::create_directories(outside());
    WriteFile(outside() / "keep", "not the store's");
  }
  ~HostileStore() {
    if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
    RemoveDeepTree(bank());
  }

  fs::path dir() const { return dir_.path(); }
  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path bank() const { return bin() / mdfive("Bank"); }
  fs::path outside() const { return dir_.path() / "outside"; }

  // Plants p; returns the entry a refusal must name, and what it is, or an
  // empty path and why when the plant cannot be made here.
  std::pair<fs::path, std::string> Make(Plant p) {
    switch (p) {
      case Plant::kMount: {
        fs::create_directory(bank() / "mnt");
        if (const std::string why = BindMount(outside(), bank() / "mnt"); !why.empty())
          return {{}, why};
        mounted_ = bank() / "mnt";
        return {mounted_, "a mount point"};
      }
      case Plant::kDeep:
        PlantDeepTree(bank(), 4000);
        return {bank() / "d", "a folder"};
      case Plant::kLinkedSlot:
        return {bin() / mdfive("Linked"), "a link to a folder"};
      case Plant::kFifo:
        EXPECT_EQ(mkfifo((bank() / "fifo").c_str(), 0600), 0);
        return {bank() / "fifo", "a FIFO"};
      case Plant::kSocket: {
        sockaddr_un at{};
        at.sun_family = AF_UNIX;
        const std::string path = (bank() / "sock").string();
        EXPECT_LT(path.size(), sizeof at.sun_path);
        std::memcpy(at.sun_path, path.c_str(), path.size());
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
        close(fd);
        return {bank() / "sock", "a socket"};
      }
    }
    return {};
  }

 private:
  TempDir dir_{FastTempParent()};
  fs::path mounted_;
};

const char* Name(Plant p) {
  static const char* const kNames[] = {"mount", "deep tree", "linked slot", "FIFO", "socket"};
  return kNames[static_cast<int>(p)];
}

const char* Name(Command c) {
  static const char* const kNames[] = {"tool delete", "console delete", "rekey"};
  return kNames[static_cast<int>(c)];
}

// Under a 1 MiB stack: a walk that recursed down the deep tree would die.
RunOptions SmallStack(RunOptions o) {
  o.setup = [] {
    const rlimit small{1 << 20, 1 << 20};
    return setrlimit(RLIMIT_STACK, &small) == 0;
  };
  return o;
}

class WallsTest : public testing::TestWithParam<std::tuple<Command, Plant>> {};

TEST_P(WallsTest, RefusesNamingTheEntryAndChangesNothing) {
  const auto [command, plant] = GetParam();
  HostileStore store(plant == Plant::kLinkedSlot);
  const auto [entry, what] = store.Make(plant);
  if (entry.empty()) GTEST_SKIP() << "cannot bind-mount here: " << what;
  const auto bin = Snapshot(store.bin()), outside = Snapshot(store.outside());
  const std::string target = plant == Plant::kLinkedSlot ? "Linked" : "Bank";
  const std::string named = entry.lexically_relative(store.dir()).string() + " is " + what;

  Outcome o;
  switch (command) {
    case Command::kToolDelete:
      o = RunTool(store.dir(), "", SmallStack(WithKeys(kKey, {}, {"delete", target, "--force"})));
      EXPECT_EQ(o.status, 1) << o.err;
      EXPECT_NE(o.err.find("could not delete \"" + target + "\": " + named), std::string::npos)
          << o.err;
      break;
    case Command::kConsoleDelete: {
      // The master list is in name order: Bank, Linked, Mail.
      const std::string number = target == "Bank" ? "1" : "2";
      o = RunKessvald(store.dir(), "delete\n" + number + "\n",
                      SmallStack(RunOptions{.args = {std::string(kKey)}}));
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_TRUE(o.out.ends_with("Record deletion error [filesystem].\n>>\n")) << o.out;
      break;
    }
    case Command::kRekey:
      o = RunTool(store.dir(), "", SmallStack(WithKeys(kKey, kNewKey, {"rekey"})));
      EXPECT_EQ(o.status, 1) << o.err;
      EXPECT_NE(o.err.find("Rekey refused: " + named), std::string::npos) << o.err;
      EXPECT_FALSE(fs::exists(fs::symlink_status(store.dir() / kRekeyFolder)));
      EXPECT_FALSE(fs::exists(fs::symlink_status(store.dir() / kRekeyJournal)));
      break;
  }
  EXPECT_LT(o.status, 128) << "killed by signal " << o.status - 128;
  EXPECT_EQ(Snapshot(store.outside()), outside);
  EXPECT_EQ(Snapshot(store.bin()), bin);
  if (plant == Plant::kDeep) {
    EXPECT_EQ(RemoveDeepTree(store.bank()), 4000);
  }
  const Outcome shown = RunTool(store.dir(), "", WithKeys(kKey, {}, {"show", "Bank", "--field", "pswd"}));
  EXPECT_EQ(shown.out, "bank secret\n");
}

INSTANTIATE_TEST_SUITE_P(
    Walls, WallsTest,
    testing::Combine(testing::Values(Command::kToolDelete, Command::kConsoleDelete,
                                     Command::kRekey),
                     testing::Values(Plant::kMount, Plant::kDeep, Plant::kLinkedSlot, Plant::kFifo,
                                     Plant::kSocket)),
    [](const testing::TestParamInfo<WallsTest::ParamType>& info) {
      std::string name = std::string(Name(std::get<0>(info.param))) + " " +
                         Name(std::get<1>(info.param));
      for (char& c : name)
        if (c == ' ') c = '_';
      return name;
    });

// A FIFO in the store folder itself is named too, and never opened.
TEST(Walls, RekeyNamesAFifoInTheStoreFolder) {
  HostileStore store(false);
  ASSERT_EQ(mkfifo((store.bin() / "fifo").c_str(), 0600), 0);
  const auto bin = Snapshot(store.bin());
  const Outcome o = RunTool(store.dir(), "", WithKeys(kKey, kNewKey, {"rekey"}));
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Rekey refused: bin/fifo is a FIFO"), std::string::npos) << o.err;
  EXPECT_EQ(Snapshot(store.bin()), bin);
}

// check lists what a slot folder holds that is not a file, and a slot
// folder that is a link; the linked record is read as the console reads it.
TEST(Walls, CheckListsStrangersAndLinkedSlots) {
  HostileStore store(true);
  store.Make(Plant::kSocket);
  store.Make(Plant::kFifo);
  const Outcome o = RunTool(store.dir(), "", WithKeys(kKey, {}, {"check"}));
  const std::string bank = "bin/" + mdfive("Bank");
  for (const std::string& line : {bank + "/sock: a socket, not a field file",
                                  bank + "/fifo: a FIFO, not a field file",
                                  "bin/" + mdfive("Linked") + ": a link to a folder"})
    EXPECT_NE(o.out.find(line + "\n"), std::string::npos) << line << "\n" << o.out;
  EXPECT_TRUE(o.out.ends_with("Records: 3, fields read: 6, fields unreadable: 0.\n")) << o.out;
}

// export reads a record whose slot folder is a link as the console does.
TEST(Walls, ExportReadsALinkedSlotFolder) {
  HostileStore store(true);
  const Outcome o = RunTool(store.dir(), "", WithKeys(kKey, {}, {"export", "--format", "csv"}));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find(",\"Linked\",\"linked secret\","), std::string::npos) << o.out;
}

// "bin" a mount point: the copy and the journal would go to the file system
// below it. Refused before anything is written.
TEST(Walls, RekeyRefusesAStoreFolderThatIsAMountPoint) {
  HostileStore store(false);
  fs::create_directory(store.dir() / "volume");
  fs::rename(store.bin(), store.dir() / "volume" / "bin");
  fs::create_directory(store.bin());
  if (const std::string why = BindMount(store.dir() / "volume" / "bin", store.bin()); !why.empty())
    GTEST_SKIP() << "cannot bind-mount here: " << why;
  const auto bin = Snapshot(store.bin());
  const Outcome o = RunTool(store.dir(), "", WithKeys(kKey, kNewKey, {"rekey"}));
  umount2(store.bin().c_str(), MNT_DETACH);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Rekey refused: \"bin\" is a mount point"), std::string::npos) << o.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(store.dir() / kRekeyFolder)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(store.dir() / kRekeyJournal)));
  EXPECT_EQ(Snapshot(store.dir() / "volume" / "bin"), bin);
}

fs::path Strace() {
  for (const char* p : {"/usr/bin/strace", "/bin/strace"})
    if (access(p, X_OK) == 0) return p;
  return {};
}

// Runs rekey in dir under strace, tracing `syscall` with the paths of
// descriptors into log and injecting `inject` (empty: nothing).
Outcome StruckRekey(const fs::path& dir, const std::string& syscall, const std::string& inject,
                    const fs::path& log) {
  RunOptions o = WithKeys(kKey, kNewKey);
  // On an io_uring the opens and reads are no system calls of the process:
  // the file-by-file path, which a ring's failure falls back to, is struck.
  o.env.emplace_back("KESSVALD_IO", "plain");
  o.args = {"-f", "-qq", "-y", "-o", log.string(), "-e", "trace=" + syscall};
  if (!inject.empty()) o.args.insert(o.args.end(), {"-e", "inject=" + syscall + ":" + inject});
  o.args.insert(o.args.end(), {ToolBinary().string(), "rekey"});
  return RunIn(Strace(), dir, "", o);
}

// An open or a read of a field file that fails, whatever the errno, is not
// a field that does not decrypt: the rekey rolls back and every field still
// reads under the old key. Struck at each such call of a whole run.
TEST(Walls, RekeyStruckByReadErrorsEndsWhollyUnderTheOldKey) {
#ifdef KESSVALD_SANITIZED
  GTEST_SKIP() << "the sanitizer's runtime makes system calls of its own";
#endif
  if (Strace().empty()) GTEST_SKIP() << "strace is not installed";
  // The file by its name in an openat, and by the path of its descriptor
  // (strace -y) in a read.
  const std::string slot = mdfive("Bank"), file = slot + ".pbp";
  const std::map<std::string, std::string> marks = {
      {"openat", "/" + file + "\""}, {"read", "/bin/" + slot + "/" + file + ">"}};
  for (const std::string syscall : {"openat", "read"}) {
    // Which calls of the whole run touch the password file of Bank.
    std::vector<int> nths;
    {
      HostileStore store(false);
      const Outcome whole = StruckRekey(store.dir(), syscall, "", store.dir() / "log");
      if (whole.status != 0) GTEST_SKIP() << "strace cannot trace here: " << whole.err;
      std::istringstream lines(Slurp(store.dir() / "log"));
      int n = 0;
      for (std::string line; std::getline(lines, line);) {
        if (line.find(syscall + "(") == std::string::npos) continue;
        ++n;
        const bool named = line.find(marks.at(syscall)) != std::string::npos ||
                           line.find("\"" + file + "\"") != std::string::npos;
        if (named) nths.push_back(n);
      }
    }
    ASSERT_FALSE(nths.empty()) << syscall;
    for (const int nth : nths) {
      for (const char* error : {"EIO", "ENOSPC", "EMFILE", "EACCES", "EINVAL", "ENOENT"}) {
        const std::string inject = std::string("error=") + error + ":when=" + std::to_string(nth);
        SCOPED_TRACE(syscall + ":" + inject);
        HostileStore store(false);
        const auto bin = Snapshot(store.bin());
        const Outcome o = StruckRekey(store.dir(), syscall, inject, store.dir() / "log");
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_EQ(Snapshot(store.bin()), bin);
        EXPECT_FALSE(fs::exists(fs::symlink_status(store.dir() / kRekeyFolder)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(store.dir() / kRekeyJournal)));
        const Outcome shown =
            RunTool(store.dir(), "", WithKeys(kKey, {}, {"show", "Bank", "--field", "pswd"}));
        EXPECT_EQ(shown.out, "bank secret\n");
      }
    }
  }
}

}  // namespace
