/*
 * Starts git with posix_spawnp, optionally piping its standard output back to this process, then
 * waits for it and turns how it ended into a return value.
 */
#include "tools/git.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"

extern char** environ;

namespace {

// Reads fd to its end into out.
bool ReadAll(int fd, std::string& out) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

int RunGit(const std::vector<std::string>& args, std::string* out, const std::string& input) {
  std::vector<char*> argv;
  // argv needs non-const char*, so the program name lives in a writable static array.
  static char git[] = "git";
  argv.push_back(git);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  // Both pipe ends are close-on-exec; the dup2 action gives the child only its standard output,
  // and the copy made by dup2 does not keep the flag.
  if (out != nullptr && pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  Fd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  const char* in = input.empty() ? "/dev/null" : input.c_str();
  int failed = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in, O_RDONLY, 0);
  if (failed == 0 && out != nullptr)
    failed = posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  pid_t pid = -1;
  if (failed == 0) failed = posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    errno = failed;
    return -1;
  }
  bool read_ok = true;
  if (out != nullptr) {
    // Our copy of the write end must close before reading, or read would never see end of file
    // while we still hold a writer.
    close(write_end.fd);
    write_end.fd = -1;
    out->clear();
    read_ok = ReadAll(read_end.fd, *out);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // A read failure or a child killed by a signal both come back as -1 with EIO.
  if (!read_ok || !WIFEXITED(status)) {
    errno = EIO;
    return -1;
  }
  return WEXITSTATUS(status);
}
