#include "tests/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kessvald-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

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

namespace {

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts `program` in `dir` on the given descriptors; the child's copies are
// the only ones it keeps.
pid_t Spawn(const fs::path& program, const fs::path& dir, int in, int out, int err,
            const RunOptions& options) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid > 0) return pid;
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(dir.c_str()) != 0)
    _exit(127);
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  // The default key setting comes from the test, never from the caller.
  unsetenv("KESSVALD_DEFAULT_KEY");
  for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

int Wait(pid_t pid) {
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

}  // namespace

Outcome RunIn(const fs::path& program, const fs::path& dir, std::string_view input,
              const RunOptions& options) {
  TempDir io;
  const fs::path in = io.path() / "in", out = io.path() / "out", err = io.path() / "err";
  std::ofstream(in, std::ios::binary).write(input.data(), static_cast<std::streamsize>(input.size()));
  const int fin = open(in.c_str(), O_RDONLY | O_CLOEXEC);
  const int fout = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int ferr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fin < 0 || fout < 0 || ferr < 0) throw std::runtime_error("cannot open test files");
  const pid_t pid = Spawn(program, dir, fin, fout, ferr, options);
  close(fin);
  close(fout);
  close(ferr);
  Outcome result;
  result.status = Wait(pid);
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  return result;
}

Session::Session(const fs::path& dir, const RunOptions& options) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_ = Spawn(KESSVALD_BIN, dir, in[0], out[1], null, options);
  close(in[0]);
  close(out[1]);
  close(null);
  in_ = in[1];
  out_ = out[0];
}

Session::~Session() {
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    Wait(pid_);
  }
}

std::string Session::ReadUntil(std::string_view marker) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::size_t at;
  while ((at = pending_.find(marker)) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{out_, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) break;
    pending_.append(buf, static_cast<std::size_t>(n));
  }
  const std::size_t end = at == std::string::npos ? pending_.size() : at + marker.size();
  std::string got = pending_.substr(0, end);
  pending_.erase(0, end);
  return got;
}

void Session::Send(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(in_, text.data(), text.size());
    if (n <= 0) throw std::runtime_error("write to the program failed");
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

Outcome Session::Finish() {
  close(in_);
  in_ = -1;
  Outcome result;
  char buf[4096];
  ssize_t n;
  while ((n = read(out_, buf, sizeof buf)) > 0) pending_.append(buf, static_cast<std::size_t>(n));
  result.out = std::move(pending_);
  result.status = Wait(pid_);
  pid_ = -1;
  return result;
}

Outcome RunKessvald(const fs::path& dir, std::string_view input, const RunOptions& options) {
  return RunIn(KESSVALD_BIN, dir, input, options);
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
