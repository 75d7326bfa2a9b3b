#include "tests/harness.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir::TempDir() : TempDir(fs::temp_directory_path()) {}

TempDir::TempDir(const fs::path& parent) {
  std::string pattern = (parent / "kessvald-test-XXXXXX").string();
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

fs::path FastTempParent() {
  const fs::path shm = "/dev/shm";
  std::error_code ec;
  if (fs::is_directory(shm, ec) && access(shm.c_str(), W_OK | X_OK) == 0) return shm;
  return fs::temp_directory_path();
}

WorkIn::WorkIn(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }

WorkIn::~WorkIn() {
  std::error_code ec;
  fs::current_path(old_, ec);
}

namespace {

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Forks and runs `program` in `dir` with the given standard input, output
// and error files.
pid_t Start(const fs::path& program, const fs::path& dir, const RunOptions& options,
            const char* in, const char* out, const char* err) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int fin = open(in, O_RDONLY);
    const int fout = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int ferr = open(err, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fin < 0 || fout < 0 || ferr < 0 || dup2(fin, 0) < 0 || dup2(fout, 1) < 0 ||
        dup2(ferr, 2) < 0 || chdir(dir.c_str()) != 0)
      _exit(127);
    for (const auto& name : options.unset_env) unsetenv(name.c_str());
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

int Spawn(const fs::path& program, const fs::path& dir, const RunOptions& options) {
  return Start(program, dir, options, "/dev/null", "/dev/null", "/dev/null");
}

Outcome RunIn(const fs::path& program, const fs::path& dir, std::string_view input,
              const RunOptions& options) {
  TempDir io;
  const fs::path in = io.path() / "in", out = io.path() / "out", err = io.path() / "err";
  std::ofstream(in, std::ios::binary).write(input.data(), static_cast<std::streamsize>(input.size()));
  const pid_t pid = Start(program, dir, options, in.c_str(), out.c_str(), err.c_str());
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
  }
  Outcome result;
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

fs::path ToolBinary() { return KESSVALD_TOOL_BIN; }

Outcome RunTool(const fs::path& dir, std::string_view input, const RunOptions& options) {
  return RunIn(ToolBinary(), dir, input, options);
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
