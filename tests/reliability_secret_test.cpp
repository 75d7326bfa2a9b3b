// Secrets: the key given as an argument leaves the process's command line,
// core dumps are off, new folders and files are private whatever the umask,
// and keys and decrypted values are gone from memory once dropped.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "store/cipher.h"
#include "store/store.h"
#include "tests/harness.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "Kq9!zX2p";

std::string ProcFile(pid_t pid, const char* name) {
  return Slurp(fs::path("/proc") / std::to_string(pid) / name);
}

// Where `needle` occurs in the program's writable memory, as "region+offset"
// texts; empty when nowhere.
std::vector<std::string> FindInMemory(pid_t pid, std::string_view needle) {
  std::vector<std::string> hits;
  const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
  if (mem < 0) return {"cannot open /proc/PID/mem"};
  std::istringstream maps(ProcFile(pid, "maps"));
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long from = 0, to = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3) continue;
    // Sanitizer shadow memory is reserved in terabytes and holds no data.
    if (perms[1] != 'w' || to - from > (1ul << 30)) continue;
    std::string bytes(to - from, '\0');
    const ssize_t got = pread(mem, bytes.data(), bytes.size(), static_cast<off_t>(from));
    if (got <= 0) continue;
    bytes.resize(static_cast<std::size_t>(got));
    for (std::size_t p = bytes.find(needle); p != std::string::npos; p = bytes.find(needle, p + 1))
      hits.push_back(line + " +" + std::to_string(p));
  }
  close(mem);
  return hits;
}

// Reads output until `n` prompts have been printed.
bool WaitForPrompts(Session& s, std::size_t n) {
  return s.WaitUntil([n](const std::string& out) {
    std::size_t prompts = 0;
    for (std::size_t p = 0; (p = out.find(">>\n", p)) != std::string::npos; ++p) ++prompts;
    return prompts >= n;
  });
}

}  // namespace

TEST(Secrets, KeyArgumentLeavesCommandLineAndCoreDumpsAreOff) {
  TempDir dir;
  Session s(dir.path(), {.args = {kKey}});
  ASSERT_TRUE(s.WaitFor(">>\n"));
  const std::string cmdline = ProcFile(s.pid(), "cmdline");
  EXPECT_NE(cmdline.find("kessvald"), std::string::npos) << cmdline;
  EXPECT_EQ(cmdline.find(kKey), std::string::npos);
  EXPECT_EQ(cmdline.find("Kq9"), std::string::npos);

  std::istringstream limits(ProcFile(s.pid(), "limits"));
  std::string line, core;
  while (std::getline(limits, line))
    if (line.starts_with("Max core file size")) core = line;
  std::istringstream fields(core.substr(std::string("Max core file size").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, "0") << core;
  EXPECT_EQ(hard, "0") << core;
}

// The line "`name`: N kB" of /proc/PID/status, which anyone may read: N.
static long StatusKib(pid_t pid, std::string_view name) {
  std::istringstream status(ProcFile(pid, "status"));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':')
      return std::stol(line.substr(name.size() + 1));
  return -1;
}

// The default key given in the environment is blanked there once taken,
// and the memory that holds the key is kept out of swap.
TEST(Secrets, DefaultKeyLeavesTheEnvironmentAndKeyPagesAreLocked) {
  constexpr const char* kDefault = "Dk7#pQ2w";
  TempDir dir;
  Session s(dir.path(), {.env = {{"KESSVALD_DEFAULT_KEY", kDefault}}});
  ASSERT_TRUE(s.WaitFor(">>\n"));
  if (geteuid() == 0) {  // only root reads the environment of a protected process
    const std::string environ = ProcFile(s.pid(), "environ");
    EXPECT_NE(environ.find("KESSVALD_DEFAULT_KEY="), std::string::npos) << environ;
    EXPECT_EQ(environ.find(kDefault), std::string::npos);
  }
  // AddressSanitizer turns mlock into a no-op.
#ifdef __SANITIZE_ADDRESS__
  constexpr bool kLocks = false;
#else
  constexpr bool kLocks = true;
#endif
  if (kLocks) {
    EXPECT_GT(StatusKib(s.pid(), "VmLck"), 0);
  }
}

// Drops root's powers for uid 65534, so that a test run as root reads as an
// ordinary user would; an ordinary user stays as it is.
static bool AsOrdinaryUser() {
  if (geteuid() != 0) return true;
  return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}

// Another process of the same user (as `gcore` or a look into /proc would)
// reads neither the memory nor the environment of a running program.
TEST(Secrets, SameUserReadsNeitherMemoryNorEnvironment) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  Session s(dir.path(), {.env = {{"KESSVALD_DEFAULT_KEY", "Dk7#pQ2w"}}, .setup = AsOrdinaryUser});
  if (!s.WaitFor(">>\n")) {
    const int status = s.Wait();
    if (status == 127) GTEST_SKIP() << "the program cannot be run as uid 65534 here";
    FAIL() << "status " << status << ": " << s.err();
  }
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    if (!AsOrdinaryUser()) _exit(2);
    int opened = 0;
    for (const char* name : {"mem", "environ"}) {
      const int fd = open(("/proc/" + std::to_string(s.pid()) + "/" + name).c_str(), O_RDONLY);
      if (fd >= 0) opened |= std::string_view(name) == "mem" ? 4 : 8;
    }
    _exit(opened);
  }
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "4: /proc/PID/mem opened, 8: environ, 2: no uid change";
}

TEST(Secrets, FoldersArePrivateAndFilesOwnerOnlyUnderUmaskZero) {
  TempDir dir;
  const Outcome r = RunKessvald(dir.path(), EditorInput("Bank", {{"pswd", "secret"}}),
                                {.args = {kKey}, .setup = [] {
                                   umask(0);
                                   return true;
                                 }});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions(); };
  const fs::path bin = dir.path() / "bin", slot = bin / mdfive("Bank");
  EXPECT_EQ(mode(bin), fs::perms::owner_all);
  EXPECT_EQ(mode(slot), fs::perms::owner_all);
  int files = 0;
  for (const auto& e : fs::directory_iterator(slot)) {
    ++files;
    EXPECT_EQ(mode(e.path()), fs::perms::owner_read | fs::perms::owner_write) << e.path();
  }
  EXPECT_EQ(files, 3);  // name, password, time stamp
}

// A short text lives inside the object, where the wiping allocator never
// sees it; a moved-from one keeps its old bytes there too.
TEST(Secrets, ShortSecretIsWipedWhenDroppedOrMovedFrom) {
  constexpr std::string_view kShort = "pw:Hx81sQz";
  alignas(Secret) unsigned char a[sizeof(Secret)], b[sizeof(Secret)];
  const auto holds = [&](const unsigned char* raw) {
    return std::string_view(reinterpret_cast<const char*>(raw), sizeof(Secret)).find(kShort) !=
           std::string_view::npos;
  };
  Secret* first = new (a) Secret(kShort);
  ASSERT_TRUE(holds(a));
  Secret* second = new (b) Secret(std::move(*first));
  first->~Secret();
  EXPECT_FALSE(holds(a));
  second->~Secret();
  EXPECT_FALSE(holds(b));
}

// While the program waits at ">>", a password it showed and the key it
// replaced must be nowhere in its memory; only the current key may be.
TEST(Secrets, DroppedValuesAndReplacedKeyAreWipedFromMemory) {
  if (geteuid() != 0) GTEST_SKIP() << "only root reads the memory of a non-dumpable process";
  const std::string short_pw = "pw:Hx81sQz", long_pw = "long password Tq0-lP3m-Wv8a-Zr5c-Ny2e";
  const std::string comment = "comment Jd4-Ks7e", site = "site Pw3-Xq8r-Lm2n-Bv6c";
  TempDir dir;
  Session s(dir.path(), {.args = {kKey}});
  ASSERT_TRUE(s.WaitFor(">>\n"));
  const std::string session = "new\nShort\n" + short_pw + "\n" + site + "\n\n\n\n" + comment +
                              "\n\nnew\nLong\n" + long_pw +
                              "\n\n\n\n\n\n\nlist\nShort\nLong\npasslist\nmaillist\ntimelist\n"
                              "new\nShort\n\n\n\n\n\n\n\nkey\nnewkey01\nlist\n";
  ASSERT_TRUE(s.Send(session));
  // One ">>" at start-up and one after each of the 11 commands.
  ASSERT_TRUE(WaitForPrompts(s, 12)) << s.out();
  ASSERT_NE(s.out().find("Password: " + long_pw), std::string::npos) << s.out();

  for (const std::string& secret : {short_pw, long_pw, comment, site, std::string(kKey)})
    EXPECT_EQ(FindInMemory(s.pid(), secret), std::vector<std::string>{}) << secret;
  EXPECT_FALSE(FindInMemory(s.pid(), "newkey01").empty()) << "the scan finds nothing at all";
}

// The detached child of `kessvald-tool clip` that clears the clipboard
// later holds the copied value for the whole wait, and nothing else of
// worth: not the store key, not the key settings of its environment, and
// the value is locked out of swap.
TEST(Secrets, ClipboardClearerKeepsOnlyTheValueLocked) {
#ifdef KESSVALD_SANITIZED
  GTEST_SKIP() << "the sanitizer's allocator and interceptors keep copies of their own";
#endif
  if (geteuid() != 0) GTEST_SKIP() << "only root reads the memory of a non-dumpable process";
  const std::string key = "Ck4#vR8m", default_key = "Dk5$wQ1z", new_key = "Nk6%eT3x";
  const std::string value = "clip value Hq2-Wm7e-Lp4s";
  TempDir dir, fake;
  {
    WorkIn work(dir.path());
    SetKey(key);
    BaseContur();
    SavePswd("Bank", "pswd", value);
    SavePswd("Bank", "name", "Bank");
    SetKey("");
  }
  // A clipboard that takes what it is given and gives back nothing.
  WriteFile(fake.path() / "xclip", "#!/bin/sh\ncat > /dev/null\n");
  fs::permissions(fake.path() / "xclip", fs::perms::owner_all);
  // The clearer, orphaned when the tool exits, becomes this process's child.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const Outcome copied = RunTool(
      dir.path(), "",
      {.args = {"clip", "Bank", "--seconds", "300"},
       .env = {{"KESSVALD_KEY", key}, {"KESSVALD_DEFAULT_KEY", default_key},
               {"KESSVALD_NEW_KEY", new_key}, {"DISPLAY", ":99"}, {"WAYLAND_DISPLAY", ""},
               {"PATH", fake.path().string() + ":" + std::getenv("PATH")}}});
  ASSERT_EQ(copied.status, 0) << copied.err;
  // Found among this process's children, once it sleeps.
  pid_t clearer = -1;
  for (int tries = 0; tries < 500 && clearer < 0; ++tries) {
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string stat = Slurp(e.path() / "stat");
      const std::size_t end = stat.rfind(')');
      if (end == std::string::npos || stat.find("(kessvald-tool)") == std::string::npos) continue;
      std::istringstream rest(stat.substr(end + 2));
      char state;
      pid_t parent;
      rest >> state >> parent;
      if (parent == getpid() && Slurp(e.path() / "syscall").starts_with("230 "))
        clearer = std::stoi(e.path().filename().string());
    }
    if (clearer < 0) usleep(10000);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_GT(clearer, 0) << "no clearer found";
  for (const std::string& secret : {key, default_key, new_key})
    EXPECT_EQ(FindInMemory(clearer, secret), std::vector<std::string>{}) << secret;
  EXPECT_FALSE(FindInMemory(clearer, value).empty()) << "the scan finds nothing at all";
#ifndef __SANITIZE_ADDRESS__  // AddressSanitizer turns mlock into a no-op
  EXPECT_GT(StatusKib(clearer, "VmLck"), 0);
#endif
  kill(clearer, SIGKILL);
  waitpid(clearer, nullptr, 0);
}
