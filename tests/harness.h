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
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct Outcome {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status, or 128 + signal
};

struct RunOptions {
  std::vector<std::string> args = {};  // after the program name
  std::vector<std::pair<std::string, std::string>> env = {};  // added or replaced
};

// Runs `program` in `dir` with `input` as standard input and waits for it.
Outcome RunIn(const std::filesystem::path& program, const std::filesystem::path& dir,
              std::string_view input, const RunOptions& options = {});

// Runs the kessvald binary under test.
Outcome RunKessvald(const std::filesystem::path& dir, std::string_view input,
                    const RunOptions& options = {});

// The program running in `dir` with pipes on its standard input and output,
// for tests that act between commands. Standard error is discarded.
class Session {
 public:
  explicit Session(const std::filesystem::path& dir, const RunOptions& options = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Output read since the last call, up to and including the first `marker`
  // (everything so far when 10 seconds pass without it).
  std::string ReadUntil(std::string_view marker);
  void Send(std::string_view text);
  // Closes the input, reads the rest of the output and waits for the exit.
  Outcome Finish();

 private:
  int pid_ = -1, in_ = -1, out_ = -1;
  std::string pending_;
};

// Joins lines, each followed by a line feed.
std::string Lines(const std::vector<std::string>& lines);

// What the program prints before its first prompt in a folder that has no
// store yet, and with an empty store.
std::string Banner();
std::string FreshStart();
std::string EmptyStart();

// The help screen.
std::string HelpScreen();
