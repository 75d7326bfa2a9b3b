// Runs the built program in a temporary folder, on pipes, for tests that
// compare its whole output or act while it runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

// A fresh folder under the system's temporary folder, removed when dropped.
class TempDir {
 public:
  TempDir();
  explicit TempDir(const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// /dev/shm when it is a writable folder, else the system's temporary folder:
// for tests that flush many files, which costs nothing on a memory file
// system.
std::filesystem::path FastTempParent();

// Makes a chain of `levels` folders named "d" below the folder `at`, each
// inside the one before, though the whole path would be too long for a
// path-based call.
void PlantDeepTree(const std::filesystem::path& at, int levels);

// Removes the chain of folders "d" below `at`, which a path-based removal
// cannot reach; returns how many levels it had.
int RemoveDeepTree(const std::filesystem::path& at);

// Makes dir the working directory while it lives, for tests that call the
// store directly.
class WorkIn {
 public:
  explicit WorkIn(const std::filesystem::path& dir);
  ~WorkIn();
  WorkIn(const WorkIn&) = delete;
  WorkIn& operator=(const WorkIn&) = delete;

 private:
  std::filesystem::path old_;
};

struct RunOptions {
  std::vector<std::string> args = {};  // after the program name
  std::vector<std::pair<std::string, std::string>> env = {};  // added or replaced
  // Runs in the child just before exec (limits, umask, mounts); when it
  // returns false the child exits with status 126.
  std::function<bool()> setup = {};
};

struct Outcome {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status, 128 + signal, or -1 when it did not end in time
};

// A program running in a folder with pipes on its three standard streams.
// The KESSVALD_* key variables are never inherited from the caller.
class Session {
 public:
  Session(const std::filesystem::path& dir, const RunOptions& options = {},
          const std::filesystem::path& program = KessvaldBinary());
  ~Session();  // kills the program if it still runs
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  static std::filesystem::path KessvaldBinary();

  pid_t pid() const { return pid_; }

  // Writes bytes to the program's input while draining its output. False when
  // the program stopped reading or the time limit passed.
  bool Send(std::string_view bytes, std::chrono::milliseconds limit = 20s);
  void CloseInput();

  // Reads output until it ends with `tail`; false when the time limit passed
  // or the program closed its output first.
  bool WaitFor(std::string_view tail, std::chrono::milliseconds limit = 10s);

  // Reads output until done(output so far) holds; false as WaitFor.
  bool WaitUntil(const std::function<bool(const std::string&)>& done,
                 std::chrono::milliseconds limit = 10s);

  // Waits for the program to end, reading all its output. Returns the exit
  // status, 128 + signal, or -1 when it did not end in time (it is then killed).
  int Wait(std::chrono::milliseconds limit = 20s);

  void Kill();

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  // One poll round: reads what is ready, writes from `pending` when possible.
  void Pump(std::string_view* pending, int timeout_ms);

  pid_t pid_ = -1;
  int in_ = -1, outfd_ = -1, errfd_ = -1;
  int status_ = -2;
  std::string out_, err_;
};

// Runs `program` in `dir` with `input` as its whole standard input.
Outcome RunIn(const std::filesystem::path& program, const std::filesystem::path& dir,
              std::string_view input, const RunOptions& options = {},
              std::chrono::milliseconds limit = 30s);

// The kessvald-tool binary under test.
std::filesystem::path ToolBinary();

// Runs the kessvald-tool binary under test.
Outcome RunTool(const std::filesystem::path& dir, std::string_view input,
                const RunOptions& options = {});

// Runs the kessvald binary under test.
Outcome RunKessvald(const std::filesystem::path& dir, std::string_view input,
                    const RunOptions& options = {});

// The bytes of a file, or "" when it cannot be read.
std::string Slurp(const std::filesystem::path& p);

// The bytes in lower-case hexadecimal, for messages.
std::string Hex(std::string_view bytes);

// Creates or truncates the file p and writes bytes to it.
void WriteFile(const std::filesystem::path& p, std::string_view bytes);

// Gives this test process a mount namespace of its own, once, so that
// mounts made here are seen by the programs it starts and by nothing else.
// Empty on success, else why it cannot.
std::string PrivateMounts();

// Input for one run of the record editor: "new", the name, then the answer
// for each field it asks, in its order; a field not in `answers` gets an
// empty line, which keeps the stored value.
std::string EditorInput(
    std::string_view name,
    const std::vector<std::pair<std::string_view, std::string_view>>& answers = {});

// Joins lines, each followed by a line feed.
std::string Lines(const std::vector<std::string>& lines);

// What the program prints before its first prompt in a folder that has no
// store yet, and with an empty store.
std::string Banner();
std::string FreshStart();
std::string EmptyStart();

// The help screen.
std::string HelpScreen();
