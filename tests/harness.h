// Runs the built program in a temporary folder with piped input, for tests
// that compare its whole output.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A fresh folder under the system's temporary folder, removed when dropped.
class TempDir {
 public:
  TempDir();
  // A fresh folder inside parent.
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

struct Outcome {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status, or 128 + signal
};

struct RunOptions {
  std::vector<std::string> args;  // after the program name
  std::vector<std::pair<std::string, std::string>> env;  // added or replaced
  std::vector<std::string> unset_env;
};

// Runs `program` in `dir` with `input` as standard input and waits for it.
Outcome RunIn(const std::filesystem::path& program, const std::filesystem::path& dir,
              std::string_view input, const RunOptions& options = {});

// Starts `program` in `dir` without waiting for it, standard input and output
// on /dev/null. Returns its process id.
int Spawn(const std::filesystem::path& program, const std::filesystem::path& dir,
          const RunOptions& options = {});

// The kessvald-tool binary under test.
std::filesystem::path ToolBinary();

// Runs the kessvald-tool binary under test.
Outcome RunTool(const std::filesystem::path& dir, std::string_view input,
                const RunOptions& options = {});

// Runs the kessvald binary under test.
Outcome RunKessvald(const std::filesystem::path& dir, std::string_view input,
                    const RunOptions& options = {});

// Joins lines, each followed by a line feed.
std::string Lines(const std::vector<std::string>& lines);

// What the program prints before its first prompt in a folder that has no
// store yet, and with an empty store.
std::string Banner();
std::string FreshStart();
std::string EmptyStart();

// The help screen.
std::string HelpScreen();
