/*
 * Test helpers for running the programs under test and checking what they print. TempDir and
 * WorkIn give each test its own folder and working directory and undo both afterwards. Session
 * starts a program in a child process with its standard input, output and error on pipes, and Pump
 * moves bytes through them with poll until a condition holds or a deadline passes. RunIn, RunTool
 * and RunKessvald wrap one Session: send all the input, close it, then wait for the exit status.
 * The text builders return the exact screens a test compares against.
 */
#include "tests/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "store/layout.h"

namespace fs = std::filesystem;

TempDir::TempDir() : TempDir(fs::temp_directory_path()) {}

// mkdtemp fills in the XXXXXX in place, so path_ is set only when the folder really exists.
TempDir::TempDir(const fs::path& parent) {
  std::string pattern = (parent / "kessvald-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// Owner rwx is added to every real directory first so that remove_all can list and unlink its
// contents. Symlinked directories are skipped so that nothing outside the tree changes. Errors are
// swallowed because a destructor must not throw.
TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave folders without write or search permission behind.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

// /dev/shm is used only when it is a directory this process can write to and search.
fs::path FastTempParent() {
  const fs::path shm = "/dev/shm";
  std::error_code ec;
  if (fs::is_directory(shm, ec) && access(shm.c_str(), W_OK | X_OK) == 0) return shm;
  return fs::temp_directory_path();
}

// Both work by renames, level by level, so that no path is ever longer
// than three names.
void PlantDeepTree(const fs::path& at, int levels) {
  // With levels 3 the chain grows as at/d, at/d/d, at/d/d/d. Each step nests the existing d inside
  // a fresh t and renames t to d, so no rename touches more than at/t/d.
  for (int i = 0; i < levels; ++i) {
    fs::create_directory(at / "t");
    if (fs::exists(at / "d")) fs::rename(at / "d", at / "t" / "d");
    fs::rename(at / "t", at / "d");
  }
}

// Each step moves d/d up to t, removes the now-empty d and renames t back to d, so a tree planted
// with 4000 levels returns 4000. symlink_status stops the loop from following a link.
int RemoveDeepTree(const fs::path& at) {
  int levels = 0;
  for (; fs::is_directory(fs::symlink_status(at / "d")); ++levels) {
    if (fs::exists(fs::symlink_status(at / "d" / "d"))) fs::rename(at / "d" / "d", at / "t");
    fs::remove(at / "d");
    if (fs::exists(fs::symlink_status(at / "t"))) fs::rename(at / "t", at / "d");
  }
  return levels;
}

// The working directory is process-wide, and the destructor restores it while ignoring failure.
WorkIn::WorkIn(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }

WorkIn::~WorkIn() {
  std::error_code ec;
  fs::current_path(old_, ec);
}

namespace {

using Clock = std::chrono::steady_clock;

// The result is clamped to 0 so that poll never gets a negative timeout, which would make it wait
// forever.
int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

fs::path Session::KessvaldBinary() { return KESSVALD_BIN; }

// O_CLOEXEC means the executed program keeps only the ends that were duplicated onto 0, 1 and 2.
// Exit code 127 reports a failed redirect, chdir or exec, and 126 a failed options.setup.
Session::Session(const fs::path& dir, const RunOptions& options, const fs::path& program) {
  // A write to a program that was killed must fail, not kill the test.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    if (dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0 ||
        chdir(dir.c_str()) != 0)
      _exit(127);
    // Keys come from the test, never from the caller's environment.
    for (const char* name : {"KESSVALD_DEFAULT_KEY", "KESSVALD_KEY", "KESSVALD_NEW_KEY"})
      unsetenv(name);
    // These are set after the key variables are unset, so a test can still pass keys explicitly.
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    // LeakSanitizer cannot work under ptrace: a sanitized program run under
    // strace would end with its fatal error added to what it prints.
    if (program.filename() == "strace") {
      const char* asan = getenv("ASAN_OPTIONS");
      // Any existing options are kept. With none set, the value becomes ":detect_leaks=0".
      setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
    }
    if (options.setup && !options.setup()) _exit(126);
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
  }
  // The parent closes the child's ends so that reads see EOF once the child and its descendants
  // exit.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  outfd_ = out[0];
  errfd_ = err[0];
  // With a non-blocking stdin, a full pipe makes write return EAGAIN instead of stalling Pump.
  fcntl(in_, F_SETFL, O_NONBLOCK);
}

Session::~Session() {
  Kill();
  if (in_ >= 0) close(in_);
  if (outfd_ >= 0) close(outfd_);
  if (errfd_ >= 0) close(errfd_);
}

// Pump does one poll round over open stdout and stderr, and over stdin when bytes are pending.
// Reads go into out_ and err_ up to 64 KiB at a time, and a descriptor is closed and set to -1 at
// EOF or on a hard error. A write error such as EPIPE closes the input, since SIGPIPE is ignored.
// A poll timeout or error changes nothing.
void Session::Pump(std::string_view* pending, int timeout_ms) {
  pollfd fds[3];
  nfds_t n = 0;
  int* owners[3];
  std::string* sinks[3];
  for (auto [fd, sink] : {std::pair{&outfd_, &out_}, std::pair{&errfd_, &err_}}) {
    if (*fd < 0) continue;
    fds[n] = {*fd, POLLIN, 0};
    owners[n] = fd;
    sinks[n++] = sink;
  }
  if (pending != nullptr && in_ >= 0) {
    fds[n] = {in_, POLLOUT, 0};
    owners[n] = &in_;
    sinks[n++] = nullptr;
  }
  if (n == 0) return;
  if (poll(fds, n, timeout_ms) <= 0) return;
  for (nfds_t i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    if (sinks[i] == nullptr) {
      const ssize_t w = write(in_, pending->data(), pending->size());
      if (w > 0) pending->remove_prefix(static_cast<std::size_t>(w));
      else if (w < 0 && errno != EAGAIN && errno != EINTR) CloseInput();
      continue;
    }
    char buf[1 << 16];
    const ssize_t r = read(*owners[i], buf, sizeof buf);
    if (r > 0) {
      sinks[i]->append(buf, static_cast<std::size_t>(r));
    } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
      close(*owners[i]);
      *owners[i] = -1;
    }
  }
}

// Returns true only if every byte was written before the deadline. A closed input ends the loop
// early with false.
bool Session::Send(std::string_view bytes, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!bytes.empty() && in_ >= 0 && MsLeft(deadline) > 0) Pump(&bytes, MsLeft(deadline));
  return bytes.empty();
}

void Session::CloseInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

// Only stdout is matched, and only at its current end.
bool Session::WaitFor(std::string_view tail, std::chrono::milliseconds limit) {
  return WaitUntil([tail](const std::string& out) { return out.ends_with(tail); }, limit);
}

bool Session::WaitUntil(const std::function<bool(const std::string&)>& done,
                        std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done(out_)) {
    // If stdout is closed before the condition holds, waiting longer could not help.
    if (outfd_ < 0 || MsLeft(deadline) == 0) return false;
    Pump(nullptr, MsLeft(deadline));
  }
  return true;
}

// status_ == -2 means the child has not been reaped yet, and later calls return the cached status.
// Output is drained first so that a child blocked on a full pipe can finish. waitpid is then
// polled every 2 ms, and the child is killed with -1 returned at the deadline. A signal death
// yields 128 plus the signal number, for example 137 for SIGKILL.
int Session::Wait(std::chrono::milliseconds limit) {
  if (status_ != -2) return status_;
  const auto deadline = Clock::now() + limit;
  while ((outfd_ >= 0 || errfd_ >= 0) && MsLeft(deadline) > 0) Pump(nullptr, MsLeft(deadline));
  int ws = 0;
  for (;;) {
    const pid_t r = waitpid(pid_, &ws, WNOHANG);
    if (r == pid_) break;
    if (MsLeft(deadline) == 0) {
      Kill();
      return status_ = -1;
    }
    usleep(2000);
  }
  return status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

// Kill acts only on a started, unreaped child and blocks until it is reaped, retrying on EINTR.
void Session::Kill() {
  if (pid_ <= 0 || status_ != -2) return;
  kill(pid_, SIGKILL);
  int ws = 0;
  while (waitpid(pid_, &ws, 0) < 0 && errno == EINTR) {
  }
  status_ = 128 + SIGKILL;
}

// Closing stdin gives the program EOF. limit applies separately to Send and to Wait, so a run can
// take up to twice as long.
Outcome RunIn(const fs::path& program, const fs::path& dir, std::string_view input,
              const RunOptions& options, std::chrono::milliseconds limit) {
  Session s(dir, options, program);
  s.Send(input, limit);
  s.CloseInput();
  const int status = s.Wait(limit);
  return {s.out(), s.err(), status};
}

fs::path ToolBinary() { return KESSVALD_TOOL_BIN; }

Outcome RunTool(const fs::path& dir, std::string_view input, const RunOptions& options) {
  return RunIn(ToolBinary(), dir, input, options);
}

Outcome RunKessvald(const fs::path& dir, std::string_view input, const RunOptions& options) {
  return RunIn(KESSVALD_BIN, dir, input, options);
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each byte becomes two lowercase digits, high nibble first: 0xA5 gives "a5".
std::string Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

void WriteFile(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The input is "new", the name, then one line per kFields entry other than name and time, in
// kFields order. Answers for the same key are concatenated, and a key without an answer gets an
// empty line.
std::string EditorInput(
    std::string_view name,
    const std::vector<std::pair<std::string_view, std::string_view>>& answers) {
  std::string input = "new\n" + std::string(name) + "\n";
  for (const Field& field : kFields) {
    if (field.key == "name" || field.key == "time") continue;
    for (const auto& [key, answer] : answers)
      if (key == field.key) input.append(answer);
    input += '\n';
  }
  return input;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

std::string Banner() {
  const std::string rule(69, '-');
  return Lines({rule, "", " Tavrolen Kessvald", " Keep your confidential data safe in one place",
                "", " version 1.0 (b.220513)", "", rule});
}

std::string FreshStart() { return Banner() + Lines({"Dir \"bin\" create.", "", ""}); }

std::string EmptyStart() { return Banner() + Lines({"", ""}); }

std::string HelpScreen() {
  const std::string rule(69, '-');
  return Lines({rule, "", " HELP", "", " Commands:", " help - user help,",
                " list - a master list of stored data,", " passlist - list of password types,",
                " maillist - list of e-mailing addresses,", " timelist - list update date and time,",
                " key - change the encryption key,", " new - create a new record,",
                " edit - amend the record,", " delete - delete record,", " exit - program exit.",
                "", rule});
}

// This runs once per process through static initialization. It moves the process into its own
// mount namespace and marks every mount private, so mounts a test makes do not propagate. The
// result is an empty string on success or the reason for failure, cached for every later call.
std::string PrivateMounts() {
  static const std::string why = [] {
    if (unshare(CLONE_NEWNS) != 0) return "unshare(CLONE_NEWNS): " + std::string(strerror(errno));
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return "making / private: " + std::string(strerror(errno));
    return std::string();
  }();
  return why;
}
