// kessvald_timeit: runs one command in DIR with INPUT fed through a pipe and
// its standard output drained from a pipe, and prints one line:
//   <wall ns> <peak RSS in KiB> <exit status> <output bytes> <output FNV-1a hash> <CPU ns>
// (CPU is user plus system time).
// The hash lets bench/run check that a change to kessvald left its output
// byte for byte the same.
//
// Usage: kessvald_timeit DIR INPUT PROGRAM [ARGS...]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

[[noreturn]] void Die(const char* what) {
  std::perror(what);
  std::exit(1);
}

std::string Slurp(const char* path) {
  std::string text;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) Die(path);
  char buf[1 << 16];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: kessvald_timeit DIR INPUT PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const std::string input = Slurp(argv[2]);
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) Die("pipe");

  const double start = Now();
  const pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    if (dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0 || chdir(argv[1]) != 0) _exit(127);
    execv(argv[3], argv + 3);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  fcntl(in[1], F_SETFL, O_NONBLOCK);

  // Feed the input and drain the output together, so that neither side
  // waits on a full pipe.
  std::size_t sent = 0, got = 0;
  uint64_t hash = 0xcbf29ce484222325ull;
  char buf[1 << 16];
  bool open_in = true;
  if (input.empty()) {
    close(in[1]);
    open_in = false;
  }
  for (;;) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {open_in ? in[1] : -1, POLLOUT, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      Die("poll");
    }
    if (open_in && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = write(in[1], input.data() + sent, input.size() - sent);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EAGAIN) || sent == input.size()) {
        close(in[1]);
        open_in = false;
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) hash = (hash ^ static_cast<unsigned char>(buf[i])) * 0x100000001b3ull;
      got += static_cast<std::size_t>(n);
    }
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) < 0) Die("wait4");
  const double wall = Now() - start;
  if (open_in) close(in[1]);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const auto ns = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_usec) * 1e3; };
  std::printf("%.0f %ld %d %zu %016llx %.0f\n", wall, usage.ru_maxrss, code, got,
              static_cast<unsigned long long>(hash), ns(usage.ru_utime) + ns(usage.ru_stime));
  return 0;
}
