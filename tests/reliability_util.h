// Runs the built program with pipes on all three standard streams and a
// time limit, for tests that talk to it while it runs, kill it, or prepare
// its process (limits, umask, mounts) before it starts.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

using namespace std::chrono_literals;

class Session {
 public:
  // Starts the program in `dir`. `setup` runs in the child just before exec;
  // when it returns false the child exits with status 126.
  Session(const std::filesystem::path& dir, const std::vector<std::string>& args = {},
          const std::function<bool()>& setup = {});
  ~Session();  // kills the program if it still runs
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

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

struct Ran {
  std::string out, err;
  int status;  // as Session::Wait
};

// Runs the program once with `input` and closes its input.
Ran RunWith(const std::filesystem::path& dir, std::string_view input,
            const std::vector<std::string>& args = {}, const std::function<bool()>& setup = {},
            std::chrono::milliseconds limit = 30s);

// The bytes of a file, or "" when it cannot be read.
std::string Slurp(const std::filesystem::path& p);
