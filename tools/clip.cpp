#include "tools/clip.h"

#include <fcntl.h>
#include <nettle/base64.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/exit_status.h"
#include "base/files.h"
#include "store/cipher.h"
#include "store/key.h"
#include "store/record.h"
#include "store/store.h"
#include "term/io.h"
#include "tools/command.h"
#include "tools/guard.h"
#include "tools/record.h"
#include "tools/report.h"

extern char** environ;

namespace {

// How one clipboard program copies, reads back and clears; empty argument
// lists where a step is done otherwise (xclip clears by copying nothing).
struct Clipboard {
  const char* name;
  std::vector<const char*> copy, paste, clear;
};

bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

bool OnPath(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  for (std::string_view rest = path; !rest.empty();) {
    const std::size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    const std::string file = (dir.empty() ? "." : dir) + "/" + std::string(program);
    if (access(file.c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Inside tmux a named buffer stands in for OSC 52, whose value tmux would
// keep in its stack of paste buffers after the clearing sequence.
constexpr const char* kTmuxBuffer = "kessvald";
const Clipboard kTmux{"tmux", {"tmux", "load-buffer", "-b", kTmuxBuffer, "-"},
                      {"tmux", "show-buffer", "-b", kTmuxBuffer},
                      {"tmux", "delete-buffer", "-b", kTmuxBuffer}};

// The clipboard program to use, or nullptr when none fits this session.
const Clipboard* Choose() {
  static const Clipboard wayland{"wl-copy", {"wl-copy"}, {"wl-paste", "--no-newline"},
                                 {"wl-copy", "--clear"}};
  static const Clipboard xclip{"xclip", {"xclip", "-selection", "clipboard", "-in"},
                               {"xclip", "-selection", "clipboard", "-out"}, {}};
  static const Clipboard xsel{"xsel", {"xsel", "--clipboard", "--input"},
                              {"xsel", "--clipboard", "--output"},
                              {"xsel", "--clipboard", "--clear"}};
  if (Set("WAYLAND_DISPLAY") && OnPath("wl-copy")) return &wayland;
  if (Set("DISPLAY") && OnPath("xclip")) return &xclip;
  if (Set("DISPLAY") && OnPath("xsel")) return &xsel;
  if (Set("TMUX") && OnPath("tmux")) return &kTmux;
  return nullptr;
}

// The environment of the clipboard programs: ours without the key settings.
std::vector<char*> ChildEnvironment() {
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "KESSVALD_", 9) != 0) env.push_back(*e);
  env.push_back(nullptr);
  return env;
}

// Runs argv with input on its standard input and, when output is given,
// up to `limit` bytes of its standard output read into output; everything
// else goes to /dev/null. True when it exits with 0.
bool Run(const std::vector<const char*>& argv, std::string_view input, Secret* output,
         std::size_t limit) {
  int in[2], out[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (output != nullptr && pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (output != nullptr) posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const char* a : argv) args.push_back(const_cast<char*>(a));
  args.push_back(nullptr);
  std::vector<char*> env = ChildEnvironment();
  pid_t pid;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  if (output != nullptr) close(out[1]);
  bool ok = spawned == 0;
  if (ok) ok = WriteAll(in[1], input);
  close(in[1]);
  if (spawned == 0 && output != nullptr) {
    char buf[4096];
    for (ssize_t n; output->size() <= limit && (n = read(out[0], buf, sizeof buf)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      output->append(buf, static_cast<std::size_t>(n));
    }
    WipeBytes(buf, sizeof buf);
  }
  if (output != nullptr) close(out[0]);
  if (spawned != 0) return false;
  int status;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Writes the OSC 52 sequence that sets the clipboard to value (empty:
// clears it) to the terminal on standard output.
bool Osc52(std::string_view value) {
  Secret sequence("\033]52;c;");
  std::string encoded(BASE64_ENCODE_RAW_LENGTH(value.size()), '\0');
  base64_encode_raw(encoded.data(), value.size(), reinterpret_cast<const uint8_t*>(value.data()));
  sequence.append(encoded).append("\a");
  WipeBytes(encoded.data(), encoded.size());
  return WriteAll(STDOUT_FILENO, sequence);
}

void Sleep(unsigned seconds) {
  timespec left{static_cast<time_t>(seconds), 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// In the detached child: waits, then clears the clipboard if it still
// holds value. Never returns.
[[noreturn]] void ClearLater(const Clipboard* via, Secret& value, unsigned seconds) {
  setsid();
  // The store's lock and every other descriptor go; a clipboard program
  // gets /dev/null, the OSC 52 sequence the terminal.
  close_range(3, ~0U, 0);
  const int null = open("/dev/null", O_RDWR);
  dup2(null, STDIN_FILENO);
  if (via != nullptr) dup2(null, STDOUT_FILENO);
  dup2(null, STDERR_FILENO);
  if (null > STDERR_FILENO) close(null);
  // For the whole wait this process holds the value alone: the key, the
  // key settings of the environment and the console's buffers go, and the
  // value stays out of swap (locks are not inherited across fork).
  WipeKey();
  WipeConsole();
  for (const char* variable : {"KESSVALD_KEY", kDefaultKeyVariable, "KESSVALD_NEW_KEY"})
    if (char* set = std::getenv(variable)) WipeBytes(set, std::strlen(set));
  LockInMemory(&value, sizeof value);
  LockInMemory(value.data(), value.capacity());
  WipeStack();
  Sleep(seconds);
  if (via == nullptr) {
    Osc52("");
  } else {
    Secret now;
    if (Run(via->paste, "", &now, value.size()) && now == value) {
      if (via->clear.empty())
        Run(via->copy, "", nullptr, 0);
      else
        Run(via->clear, "", nullptr, 0);
    }
  }
  Wipe(value);
  _exit(0);
}

}  // namespace

bool ClipSeconds(unsigned& seconds) {
  seconds = 45;
  const char* given = std::getenv("KESSVALD_CLIP_TIME");
  if (given == nullptr) return true;
  const std::string_view text(given);
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (err == std::errc() && end == text.data() + text.size() && seconds >= 1 &&
      seconds <= kMaxClipSeconds)
    return true;
  Warn("KESSVALD_CLIP_TIME must be a number of seconds from 1 to " +
       std::to_string(kMaxClipSeconds));
  return false;
}

bool ClipboardReady() {
  if (Choose() != nullptr || isatty(STDOUT_FILENO)) return true;
  Warn("no clipboard: no wl-copy under Wayland, no xclip or xsel under X, and standard "
       "output is not a terminal");
  return false;
}

int CopyToClipboard(Secret& value, std::string_view what, unsigned seconds) {
  const Clipboard* via = Choose();
  // A clipboard program that quits early must not kill us with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  if (via != nullptr ? !Run(via->copy, value, nullptr, 0) : !Osc52(value)) {
    Warn(std::string("could not copy to the clipboard with ") +
         (via != nullptr ? via->name : "OSC 52"));
    return kExitFailed;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child == 0) ClearLater(via, value, seconds);
  if (child < 0) {
    Warn("copied, but cannot clear it later: " + std::string(std::strerror(errno)));
    return kExitFailed;
  }
  const std::string where =
      via == &kTmux ? std::string(" to tmux buffer ") + Quoted(kTmuxBuffer) : std::string();
  Warn("Copied " + std::string(what) + where + "; clears in " + std::to_string(seconds) +
       " seconds.");
  return kExitOk;
}

int ClipCommand(std::string_view name, std::string_view field, unsigned seconds) {
  if (const int status = KeyMayRead(); status >= 0) return status;
  if (!ClipboardReady()) return kExitFailed;
  const Found found = FindRecord(name);
  if (found.holds != SlotHolds::kThisName) return ReportLookup(found, name);
  Secret value;
  if (ReadField(found.slot, field, value) == FieldState::kUnreadable)
    return ReportUnreadableField(field, name);
  if (value.empty()) {
    Warn("the " + FieldLabel(field) + " of " + Quoted(name) + " is empty; nothing copied");
    return kExitFailed;
  }
  return CopyToClipboard(value, "the " + FieldLabel(field) + " of " + Quoted(name), seconds);
}

namespace {

struct ClipOptions {
  std::string name;
  std::string field = "pswd";
  unsigned seconds = 45;
} clip_options;

void AddClipOptions(CLI::App& command) {
  ClipOptions& o = clip_options;
  command.add_option("NAME", o.name, kRecordNameHelp)
      ->required()
      ->check(Completes(kRecordName));
  command.add_option("--field", o.field, "The field to copy")
      ->transform(FieldKeyOfWord())
      ->check(CLI::IsMember(FieldWords(AnyField)))
      ->type_name("F")
      ->capture_default_str();
  CLI::Option* seconds =
      command.add_option("--seconds", o.seconds, "Clear it after N seconds (KESSVALD_CLIP_TIME)")
          ->check(CLI::Range(1u, kMaxClipSeconds))
          ->type_name("N");
  // Without --seconds the environment's setting, checked with the rest of
  // the command line, before anything is done.
  command.final_callback([seconds] {
    if (seconds->count() == 0 && !ClipSeconds(clip_options.seconds))
      throw CLI::RuntimeError(kExitUsage);
  });
}

int RunClip() {
  if (!ResolveNumber(clip_options.name)) return kExitFailed;
  return ClipCommand(clip_options.name, clip_options.field, clip_options.seconds);
}

}  // namespace

const ToolCommand kClipRow{"clip", "Copy a field to the clipboard, cleared later", AddClipOptions,
                           AlwaysOnStore, RunClip};
