// unlock and lock on the kernel's key store, and the key both programs take
// from it. Each test joins a session keyring of its own, which the programs
// it starts inherit: no key a test adds reaches another test (they run in
// parallel), and what is left is revoked at the end.
#include <fcntl.h>
#include <grp.h>
#include <keyutils.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness.h"
#include "tests/store_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kA = "keyAAAA1", kB = "keyBBBB2";

// One key in this process's session keyring: its serial and what
// keyctl_describe says of it ("type;uid;gid;perm;description").
struct HeldKey {
  key_serial_t id;
  std::string text;
};

// The keys in the session keyring that can still be read: not revoked, not
// expired.
std::vector<HeldKey> SessionKeys() {
  std::vector<HeldKey> keys;
  void* list = nullptr;
  const long size = keyctl_read_alloc(KEY_SPEC_SESSION_KEYRING, &list);
  if (size < 0) return keys;
  const auto* ids = static_cast<const key_serial_t*>(list);
  for (long i = 0; i < size / static_cast<long>(sizeof(key_serial_t)); ++i) {
    char* text = nullptr;
    if (keyctl_read(ids[i], nullptr, 0) < 0 || keyctl_describe_alloc(ids[i], &text) < 0) continue;
    keys.push_back({ids[i], text});
    std::free(text);
  }
  std::free(list);
  return keys;
}

// What the kernel gives for key id: its payload, or "error: " and why.
std::string Payload(key_serial_t id) {
  char buffer[64];
  const long size = keyctl_read(id, buffer, sizeof buffer);
  if (size < 0) return std::string("error: ") + std::strerror(errno);
  return std::string(buffer, static_cast<std::size_t>(std::min<long>(size, sizeof buffer)));
}

// The description the key of the store in dir must carry, but for the time
// it is given until.
std::string StorePrefix(const fs::path& dir) {
  struct stat st {};
  stat((dir / "bin").c_str(), &st);
  return "kessvald:" + std::to_string(getuid()) + ":" + std::to_string(st.st_dev) + ":" +
         std::to_string(st.st_ino) + ":";
}

// Options that run kessvald-tool with args and only the given environment.
RunOptions Args(std::vector<std::string> args,
                std::vector<std::pair<std::string, std::string>> env = {}) {
  return {.args = std::move(args), .env = std::move(env)};
}

Outcome UnlockWith(const fs::path& dir, std::string_view key,
                   std::vector<std::string> args = {"unlock"}) {
  return RunTool(dir, "", WithKeys(key, {}, std::move(args)));
}

// The names kessvald-tool finds under the key it takes by itself.
std::string NamesFound(const fs::path& dir) { return RunTool(dir, "", Args({"find", "--names"})).out; }

// Makes add_key and keyctl fail with `error` in the calling process and the
// programs it starts, as a kernel without keyrings (ENOSYS) or a container
// that forbids them (EPERM) does.
bool DenyKeyring(int error) {
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_add_key, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_keyctl, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Drops root's powers for uid 65534; false when that fails.
bool AsOrdinaryUser() {
  return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}

class Unlock : public testing::Test {
 protected:
  void SetUp() override {
    if (keyctl_join_session_keyring(nullptr) < 0)
      GTEST_SKIP() << "no kernel key store here: joining a session keyring failed ("
                   << std::strerror(errno) << ")";
  }
  void TearDown() override {
    void* list = nullptr;
    const long size = keyctl_read_alloc(KEY_SPEC_SESSION_KEYRING, &list);
    for (long i = 0; i < size / static_cast<long>(sizeof(key_serial_t)); ++i)
      keyctl_revoke(static_cast<const key_serial_t*>(list)[i]);
    std::free(list);
    keyctl_clear(KEY_SPEC_SESSION_KEYRING);
  }

  TempDir dir_;
};

TEST_F(Unlock, BothProgramsTakeTheCheckedKeyWhichOnlyThisSessionReads) {
  SaveRecord(dir_.path(), kA, "Bank", {{"name", "Bank"}});
  const Outcome unlocked = UnlockWith(dir_.path(), kA);
  EXPECT_EQ(unlocked.out, "Unlocked for 15m.\n");
  EXPECT_EQ(unlocked.err, "");
  EXPECT_EQ(unlocked.status, 0);

  // One user key, of this user, which the possessor alone may view, read,
  // search, change or revoke (no link: it cannot be put where other
  // sessions look), described by the store folder's device and inode.
  const std::vector<HeldKey> keys = SessionKeys();
  ASSERT_EQ(keys.size(), 1u);
  const std::string owner = "user;" + std::to_string(getuid()) + ";" + std::to_string(getgid());
  const std::string described = owner + ";2f000000;" + StorePrefix(dir_.path());
  ASSERT_TRUE(keys[0].text.starts_with(described)) << keys[0].text << "\n" << described;
  const long until = std::stol(keys[0].text.substr(described.size()));
  EXPECT_NEAR(until - std::time(nullptr), 15 * 60, 60) << keys[0].text;
  EXPECT_EQ(Payload(keys[0].id), kA);

  EXPECT_EQ(NamesFound(dir_.path()), "Bank\n");
  const Outcome listed = RunKessvald(dir_.path(), "list\n");
  EXPECT_NE(listed.out.find(" 0001. Bank\n"), std::string::npos) << listed.out;
  const Outcome status = RunTool(dir_.path(), "", Args({"unlock", "--status"}));
  EXPECT_TRUE(std::regex_match(status.out, std::regex("Unlocked: 1[45]m [0-5][0-9]s left\\.\n")))
      << status.out;
  EXPECT_EQ(status.status, 0);
}

struct AskCase {
  const char* what;
  bool with_record;  // a record under kA is stored before
  std::string input;
  std::string err;
  int status;
};

void PrintTo(const AskCase& c, std::ostream* os) { *os << c.what; }

class UnlockAsks : public Unlock, public testing::WithParamInterface<AskCase> {};

// A key typed for a store with no record has nothing to be checked against
// but a second typing; one typed for a store with records has the records.
TEST_P(UnlockAsks, TwiceOnlyWhereNoRecordChecksTheKey) {
  const AskCase& c = GetParam();
  if (c.with_record) SaveRecord(dir_.path(), kA, "Bank", {{"name", "Bank"}});
  const Outcome o = RunTool(dir_.path(), c.input, Args({"unlock", "--for", "30s"}));
  EXPECT_EQ(o.err, c.err);
  EXPECT_EQ(o.status, c.status);
  EXPECT_EQ(o.out, c.status == 0 ? "Unlocked for 30s.\n" : "");
  EXPECT_EQ(SessionKeys().size(), c.status == 0 ? 1u : 0u);
  // Unlocking a folder with no store makes the store, as kessvald would.
  EXPECT_TRUE(fs::is_directory(dir_.path() / "bin"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnlockAsks,
    testing::Values(
        AskCase{"empty store, typed twice", false, "keyAAAA1\nkeyAAAA1\n",
                "Key: \nRepeat key: \n", 0},
        AskCase{"empty store, typed differently", false, "keyAAAA1\nkeyAAAA2\n",
                "Key: \nRepeat key: \nKeys do not match.\n", 2},
        AskCase{"empty store, no second answer", false, "keyAAAA1\n",
                "Key: \nRepeat key: \nNo key given.\n", 2},
        AskCase{"store with a record, typed once", true, "keyAAAA1\n", "Key: \n", 0},
        AskCase{"no answer", true, "", "Key: \nNo key given.\n", 2},
        AskCase{"a key too short", true, "short\n", "Key: \nKey must be exactly 8 bytes in UTF-8.\n",
                2}));

TEST_F(Unlock, AWrongKeyIsRefusedNamingNothingSecret) {
  SaveRecord(dir_.path(), kA, "Bank", {{"name", "Bank"}});
  for (const bool typed : {false, true}) {
    const Outcome o = typed ? RunTool(dir_.path(), std::string(kB) + "\n", Args({"unlock"}))
                            : UnlockWith(dir_.path(), kB);
    EXPECT_EQ(o.err, std::string(typed ? "Key: \n" : "") +
                         "the key reads no record of this store; wrong key?\n");
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(SessionKeys().size(), 0u);
  }
  EXPECT_EQ(RunTool(dir_.path(), "", Args({"unlock", "--status"})).out, "Locked.\n");
}

TEST_F(Unlock, DurationsFromASecondToADay) {
  SaveRecord(dir_.path(), kA, "Bank", {{"name", "Bank"}});
  const struct {
    const char* given;
    long seconds;  // 0: refused
  } cases[] = {{"30s", 30}, {"15m", 900}, {"2h", 7200}, {"24h", 86400}, {"1440m", 86400},
               {"86400s", 86400}, {"0s", 0}, {"25h", 0}, {"86401s", 0}, {"15", 0}, {"m", 0},
               {"1d", 0}, {"+5m", 0}, {"1.5h", 0}, {"", 0}, {"15m ", 0}, {"99999999h", 0}};
  const auto ids = [] {
    std::vector<key_serial_t> ids;
    for (const HeldKey& key : SessionKeys()) ids.push_back(key.id);
    return ids;
  };
  for (const auto& c : cases) {
    const std::vector<key_serial_t> before = ids();
    const Outcome o = UnlockWith(dir_.path(), kA, {"unlock", "--for", c.given});
    if (c.seconds == 0) {
      EXPECT_EQ(o.err, std::string("--for takes a time such as 30s, 15m or 2h, at most a day, not \"") +
                           c.given + "\".\n");
      EXPECT_EQ(o.status, 2) << c.given;
      EXPECT_EQ(ids(), before) << c.given;  // the key unlocked before stays as it was
      continue;
    }
    EXPECT_EQ(o.out, std::string("Unlocked for ") + c.given + ".\n");
    const std::vector<HeldKey> keys = SessionKeys();
    ASSERT_EQ(keys.size(), 1u) << c.given;  // the one before is revoked
    const long until = std::stol(keys[0].text.substr(keys[0].text.rfind(':') + 1));
    EXPECT_NEAR(until - std::time(nullptr), c.seconds, 5) << c.given;
  }
  const Outcome both = RunTool(dir_.path(), "", Args({"unlock", "--status", "--for", "1m"}));
  EXPECT_EQ(both.status, 2) << both.err;
}

// Waits until the kernel has let key id expire; false after 20 s.
bool WaitForExpiry(key_serial_t id) {
  for (int i = 0; i < 400; ++i) {
    if (keyctl_read(id, nullptr, 0) < 0 && errno == EKEYEXPIRED) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST_F(Unlock, AnExpiredKeyIsNeverUsed) {
  SaveRecord(dir_.path(), kA, "Bank", {{"name", "Bank"}});
  ASSERT_EQ(UnlockWith(dir_.path(), kA, {"unlock", "--for", "1s"}).status, 0);
  const std::vector<HeldKey> keys = SessionKeys();
  ASSERT_EQ(keys.size(), 1u);
  ASSERT_TRUE(WaitForExpiry(keys[0].id));
  // The built-in default key reads nothing here.
  EXPECT_EQ(NamesFound(dir_.path()), "");
  EXPECT_EQ(RunKessvald(dir_.path(), "list\n").out.find("Bank"), std::string::npos);
  const Outcome status = RunTool(dir_.path(), "", Args({"unlock", "--status"}));
  EXPECT_EQ(status.out, "Locked.\n");
  EXPECT_EQ(status.status, 1);
}

TEST_F(Unlock, TwoStoresHoldTwoKeysAndLockRevokesOneOrAll) {
  TempDir other;
  SaveRecord(dir_.path(), kA, "Alpha", {{"name", "Alpha"}});
  SaveRecord(other.path(), kB, "Beta", {{"name", "Beta"}});
  ASSERT_EQ(UnlockWith(dir_.path(), kA).status, 0);
  ASSERT_EQ(UnlockWith(other.path(), kB).status, 0);
  EXPECT_EQ(SessionKeys().size(), 2u);
  EXPECT_EQ(NamesFound(dir_.path()), "Alpha\n");
  EXPECT_EQ(NamesFound(other.path()), "Beta\n");
  EXPECT_NE(RunKessvald(dir_.path(), "list\n").out.find(" 0001. Alpha\n"), std::string::npos);
  EXPECT_NE(RunKessvald(other.path(), "list\n").out.find(" 0001. Beta\n"), std::string::npos);

  key_serial_t alpha = -1;
  for (const HeldKey& key : SessionKeys())
    if (key.text.find(StorePrefix(dir_.path())) != std::string::npos) alpha = key.id;
  const Outcome locked = RunTool(dir_.path(), "", Args({"lock"}));
  EXPECT_EQ(locked.out + locked.err, "");
  EXPECT_EQ(locked.status, 0);
  EXPECT_EQ(Payload(alpha), std::string("error: ") + std::strerror(EKEYREVOKED));
  EXPECT_EQ(NamesFound(dir_.path()), "");
  EXPECT_EQ(RunTool(dir_.path(), "", Args({"unlock", "--status"})).out, "Locked.\n");
  EXPECT_EQ(NamesFound(other.path()), "Beta\n");
  // Locking what is locked already is no failure.
  EXPECT_EQ(RunTool(dir_.path(), "", Args({"lock"})).status, 0);

  EXPECT_EQ(RunTool(dir_.path(), "", Args({"lock", "--all"})).status, 0);
  EXPECT_EQ(NamesFound(other.path()), "");
  EXPECT_EQ(SessionKeys().size(), 0u);
}

// Which key a program takes, told by which record name reads: each record
// is stored under the key of one source.
struct SourceCase {
  const char* what;
  bool kessvald;            // else kessvald-tool
  bool given = false;       // kessvald's argument, kessvald-tool's KESSVALD_KEY
  bool variable = false;    // KESSVALD_DEFAULT_KEY
  bool unlocked = false;    // unlock was run
  bool terminal = false;    // standard input is a terminal with a key typed ahead
  std::string expected;     // the name that reads
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.what; }

class KeySources : public Unlock, public testing::WithParamInterface<SourceCase> {};

TEST_P(KeySources, TakeTurns) {
  const SourceCase& c = GetParam();
  const std::pair<std::string_view, std::string_view> stored[] = {
      {"given", "Given001"},       {"variable", "Variabl2"}, {"unlocked", "Unlockd3"},
      {"typed", "Typed004"},       {"builtin", KESSVALD_DEFAULT_KEY}};
  for (const auto& [name, key] : stored) SaveRecord(dir_.path(), key, name, {{"name", name}});
  if (c.unlocked) {
    ASSERT_EQ(UnlockWith(dir_.path(), "Unlockd3").status, 0);
  }

  RunOptions o;
  if (c.given && c.kessvald) o.args = {"Given001"};
  if (c.given && !c.kessvald) o.env.emplace_back("KESSVALD_KEY", "Given001");
  if (c.variable) o.env.emplace_back("KESSVALD_DEFAULT_KEY", "Variabl2");
  int master = -1, slave = -1;
  if (c.terminal) {
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(write(master, "Typed004\n", 9), 9);  // typed ahead of the prompt
    o.setup = [slave] { return dup2(slave, STDIN_FILENO) == STDIN_FILENO; };
  }
  std::string names;
  if (c.kessvald) {
    const Outcome run = RunKessvald(dir_.path(), "list\n", o);
    for (const auto& [name, key] : stored)
      if (run.out.find(". " + std::string(name) + "\n") != std::string::npos)
        names.append(name).append("\n");
  } else {
    o.args = {"find", "--names"};
    const Outcome run = RunTool(dir_.path(), "", o);
    names = run.out;
    EXPECT_EQ(run.err, c.expected == "typed" ? "Key: \n" : "");
  }
  if (c.terminal) {
    close(slave);
    close(master);
  }
  EXPECT_EQ(names, c.expected + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeySources,
    testing::Values(
        SourceCase{"tool: KESSVALD_KEY first", false, true, true, true, true, "given"},
        SourceCase{"tool: then KESSVALD_DEFAULT_KEY", false, false, true, true, true,
                   "variable"},
        SourceCase{"tool: then the unlocked key, unasked", false, false, false, true, true,
                   "unlocked"},
        SourceCase{"tool: then the prompt", false, false, false, false, true, "typed"},
        SourceCase{"tool: then the built-in key", false, false, false, false, false, "builtin"},
        SourceCase{"kessvald: the argument first", true, true, true, true, false, "given"},
        SourceCase{"kessvald: then KESSVALD_DEFAULT_KEY", true, false, true, true, false,
                   "variable"},
        SourceCase{"kessvald: then the unlocked key", true, false, false, true, false,
                   "unlocked"},
        SourceCase{"kessvald: then the built-in key", true, false, false, false, false,
                   "builtin"}));

// Record names offered by the bash completion, as in completion_test.cpp.
std::string Completed(const fs::path& dir, const std::string& words) {
  RunOptions o;
  o.args = {"--norc", "--noprofile", "-c",
            "source \"$0\"; COMP_WORDS=(" + words +
                "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _kessvald_tool; "
                "for w in \"${COMPREPLY[@]}\"; do echo \"$w\"; done",
            std::string(KESSVALD_COMPLETION_DIR) + "/kessvald-tool.bash"};
  o.env.emplace_back("PATH", ToolBinary().parent_path().string() + ":" + std::getenv("PATH"));
  return RunIn("/bin/bash", dir, "", o).out;
}

TEST_F(Unlock, CompletionReadsNamesOfAnUnlockedStoreOnly) {
  for (std::string_view name : {"My Bank", "Mail", "Zoo"})
    SaveRecord(dir_.path(), kA, name, {{"name", name}});
  EXPECT_EQ(Completed(dir_.path(), "kessvald-tool show M"), "");
  ASSERT_EQ(UnlockWith(dir_.path(), kA).status, 0);
  EXPECT_EQ(Completed(dir_.path(), "kessvald-tool show M"), "Mail\nMy Bank\n");
  EXPECT_EQ(Completed(dir_.path(), "kessvald-tool unlock --"), "--status\n--for\n--help\n");
  ASSERT_EQ(RunTool(dir_.path(), "", Args({"lock"})).status, 0);
  EXPECT_EQ(Completed(dir_.path(), "kessvald-tool show M"), "");
}

std::string ProcFile(pid_t pid, const char* name) {
  return Slurp(fs::path("/proc") / std::to_string(pid) / name);
}

// Waits until the process reads its standard input (read(0, ...) is the
// system call it sleeps in); false after 10 s.
bool WaitForRead(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    if (ProcFile(pid, "syscall").starts_with(std::to_string(SYS_read) + " 0x0 ")) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// /proc/PID/environ and cmdline of a program holding the key, which only
// root may read of these programs.
TEST_F(Unlock, TheKeyIsInNeitherEnvironmentNorArgumentsOfEitherProgram) {
  if (geteuid() != 0) GTEST_SKIP() << "only root reads the environment of a protected process";
  const auto clean = [](pid_t pid) {
    for (const char* name : {"environ", "cmdline"}) {
      const std::string text = ProcFile(pid, name);
      EXPECT_FALSE(text.empty()) << name;
      EXPECT_EQ(text.find(kA), std::string::npos) << name;
    }
  };
  {  // unlock, between the two answers on an empty store
    Session s(dir_.path(), Args({"unlock"}), ToolBinary());
    ASSERT_TRUE(s.Send(std::string(kA) + "\n"));
    ASSERT_TRUE(s.WaitUntil([&](const std::string&) { return s.err().ends_with("Repeat key: "); }))
        << s.err();
    clean(s.pid());
    ASSERT_TRUE(s.Send(std::string(kA) + "\n"));
    ASSERT_EQ(s.Wait(), 0) << s.err();
  }
  {  // kessvald at its prompt, under the unlocked key
    Session s(dir_.path());
    ASSERT_TRUE(s.WaitFor(">>\n"));
    clean(s.pid());
    ASSERT_TRUE(s.Send(EditorInput("Bank")));
    s.CloseInput();
    ASSERT_EQ(s.Wait(), 0);
  }
  {  // kessvald-tool, the key taken, reading the value to store
    Session s(dir_.path(), Args({"set", "Bank", "login", "--stdin"}), ToolBinary());
    ASSERT_TRUE(WaitForRead(s.pid()));
    clean(s.pid());
    ASSERT_TRUE(s.Send("jsmith\n"));
    s.CloseInput();
    ASSERT_EQ(s.Wait(), 0) << s.err();
  }
  const Outcome shown = RunTool(dir_.path(), "", WithKeys(kA, {}, {"show", "Bank", "--field", "login"}));
  EXPECT_EQ(shown.out, "jsmith\n");
}

// A program that runs as another user in this session (su without a
// keyring of its own) shares the session keyring, but never takes a key
// of this user as its own.
TEST_F(Unlock, AnotherUsersProgramsNeverFindTheKey) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can run a program as another user";
  fs::permissions(dir_.path(), fs::perms::all);
  SaveRecord(dir_.path(), kA, "Bank", {{"name", "Bank"}});
  ASSERT_EQ(UnlockWith(dir_.path(), kA).status, 0);
  const Outcome status =
      RunTool(dir_.path(), "", {.args = {"unlock", "--status"}, .setup = AsOrdinaryUser});
  if (status.status == 126 || status.status == 127) GTEST_SKIP() << "cannot run as uid 65534 here";
  EXPECT_EQ(status.out, "Locked.\n");
  EXPECT_EQ(status.status, 1);
  EXPECT_EQ(RunTool(dir_.path(), "", {.args = {"lock", "--all"}, .setup = AsOrdinaryUser}).status, 0);
  EXPECT_EQ(NamesFound(dir_.path()), "Bank\n");
}

TEST_F(Unlock, RekeyLocksTheStore) {
  SaveRecord(dir_.path(), kA, "Bank", {{"name", "Bank"}});
  ASSERT_EQ(UnlockWith(dir_.path(), kA).status, 0);
  // The unlocked key is the old one.
  const Outcome rekeyed =
      RunTool(dir_.path(), "", Args({"rekey"}, {{"KESSVALD_NEW_KEY", std::string(kB)}}));
  ASSERT_EQ(rekeyed.status, 0) << rekeyed.err;
  EXPECT_EQ(RunTool(dir_.path(), "", Args({"unlock", "--status"})).out, "Locked.\n");
  EXPECT_EQ(SessionKeys().size(), 0u);
  EXPECT_EQ(RunTool(dir_.path(), "", WithKeys(kB, {}, {"find", "--names"})).out, "Bank\n");
}

// Where the kernel offers no key store, unlock, lock and --status say so;
// everything else works as it did without one.
TEST(NoKeyStore, UnlockSaysSoAndTheRestWorks) {
  for (const int error : {ENOSYS, EPERM}) {
    TempDir dir;
    SaveRecord(dir.path(), KESSVALD_DEFAULT_KEY, "Bank", {{"name", "Bank"}});
    const auto run = [&](std::vector<std::string> args, std::string_view input = "",
                         std::string_view key = {}) {
      RunOptions o = key.empty() ? RunOptions{} : WithKeys(key);
      o.args = std::move(args);
      o.setup = [error] { return DenyKeyring(error); };
      return RunTool(dir.path(), input, o);
    };
    const std::string said = std::string("No kernel key store here (") + std::strerror(error) +
                             "): the key cannot be kept; give it in KESSVALD_KEY instead.\n";
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"unlock"}, {"unlock", "--status"}, {"lock"}, {"lock", "--all"}}) {
      // Nothing is asked when the key could not be kept.
      const Outcome o = run(args, std::string(kA) + "\n");
      EXPECT_EQ(o.err, said) << args.back();
      EXPECT_EQ(o.out, "") << args.back();
      EXPECT_EQ(o.status, 1) << args.back();
    }
    const Outcome found = run({"find", "--names"});
    EXPECT_EQ(found.out, "Bank\n");
    EXPECT_EQ(found.err, "");
    RunOptions plain;
    plain.setup = [error] { return DenyKeyring(error); };
    const Outcome listed = RunKessvald(dir.path(), "list\n", plain);
    EXPECT_NE(listed.out.find(" 0001. Bank\n"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.status, 0);
  }
}

}  // namespace
