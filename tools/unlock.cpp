/*
 * Implements the unlock command: UnlockCommand parses the --for time, makes sure the kernel key
 * store is reachable, takes the key, checks it against the store's record names and only then
 * hands it to the kernel for that many seconds. With --status it instead reports how long the held
 * key has left. CLI11 fills the file-level unlock_options, and RunUnlock reads it, so parsing must
 * come before the run.
 */
#include "tools/unlock.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/exit_status.h"
#include "base/secret.h"
#include "store/cipher.h"
#include "store/keyring.h"
#include "store/store.h"
#include "term/io.h"
#include "tools/command.h"
#include "tools/guard.h"
#include "tools/keys.h"
#include "tools/rekey.h"
#include "tools/report.h"

namespace {

constexpr unsigned kMaxSeconds = 24 * 60 * 60;

// "30s", "15m", "2h": a whole number of seconds, minutes or hours, from one
// second to a day. False for anything else.
bool ParseDuration(std::string_view text, unsigned& seconds) {
  // At least one digit plus the unit; six characters already fit "86400s", the longest form that
  // can pass, and keep count*scale within unsigned range.
  if (text.size() < 2 || text.size() > 6) return false;
  const char unit = text.back();
  const unsigned scale = unit == 's' ? 1 : unit == 'm' ? 60 : unit == 'h' ? 3600 : 0;
  unsigned count = 0;
  const char* end = text.data() + text.size() - 1;
  const auto [at, error] = std::from_chars(text.data(), end, count);
  // at != end refuses stray characters, such as "1.5h" stopping at the dot.
  if (scale == 0 || error != std::errc{} || at != end) return false;
  seconds = count * scale;
  // "90m" gives 90*60 = 5400, accepted; "25h" gives 90000, above a day, refused; "0s" is refused
  // by count > 0.
  return count > 0 && seconds <= kMaxSeconds;
}

// "1h 05m", "14m 59s", "59s".
std::string Span(long seconds) {
  char text[32];
  // 3900 seconds prints as "1h 05m"; the seconds are dropped once an hour is reached.
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%ldh %02ldm", seconds / 3600, seconds / 60 % 60);
  else if (seconds >= 60)
    std::snprintf(text, sizeof text, "%ldm %02lds", seconds / 60, seconds % 60);
  else
    std::snprintf(text, sizeof text, "%lds", seconds);
  return text;
}

int Status() {
  long left = 0;
  const int error = StoreKeyTimeLeft(left);
  // ENOKEY means no key is held, which is reported as locked rather than as an error.
  if (error == ENOKEY) {
    Print("Locked.");
    return kExitFailed;
  }
  if (error != 0) return ReportKeyringError(error, "Unlock --status");
  Print("Unlocked: " + Span(left) + " left.");
  return kExitOk;
}

}  // namespace

int UnlockCommand(const UnlockOptions& o) {
  if (o.status) return Status();
  unsigned seconds = 0;
  if (!ParseDuration(o.duration, seconds)) {
    Warn("--for takes a time such as 30s, 15m or 2h, at most a day, not \"" +
         Escaped(o.duration) + "\".");
    return kExitUsage;
  }
  // Nothing is asked when the key could not be kept anyway.
  long left = 0;
  if (const int error = StoreKeyTimeLeft(left); KeyringMissing(error))
    return ReportKeyringError(error, "Unlock");
  if (!LockAndRecover()) return kExitFailed;

  Secret key;
  LockInMemory(&key, sizeof key);
  bool asked = false;
  // asked is set when the key was typed rather than taken from the environment.
  if (!TakeUnlockKey(key, asked)) return kExitUsage;
  if (BaseContur() == StoreState::kFailed) return ReportStoreUnreadable();
  // The key must be set before CountNames, which reads the names with it.
  SetKey(key);
  NameCount names;
  if (!CountNames(false, names)) return ReportStoreUnreadable(errno);
  if (ReportFailedName(names)) return kExitFailed;
  // Names exist but the key reads none of them, so the key is refused.
  if (names.read == 0 && names.unread > 0) {
    Warn(kKeyReadsNone);
    return kExitFailed;
  }
  // Nothing to check the key against: a typing error would go unnoticed.
  if (names.read == 0 && asked && !RepeatKey(key)) return kExitUsage;
  if (const int error = HoldStoreKey(key, seconds); error != 0)
    return ReportKeyringError(error, "Unlock");
  if (SessionKeyringShared())
    Warn("Note: this login has no session keyring of its own; every login of yours without one "
         "can read the key.");
  Print("Unlocked for " + o.duration + ".");
  return kExitOk;
}

int ReportKeyringError(int error, std::string_view action) {
  // A missing key store gets its own hint; every error path still returns kExitFailed.
  if (KeyringMissing(error))
    Warn("No kernel key store here (" + std::string(std::strerror(error)) +
         "): the key cannot be kept; give it in KESSVALD_KEY instead.");
  else
    Warn(std::string(action) + " failed: " + std::strerror(error) + ".");
  return kExitFailed;
}

namespace {

UnlockOptions unlock_options;

void AddUnlockOptions(CLI::App& sub) {
  UnlockOptions& o = unlock_options;
  CLI::Option* status =
      sub.add_flag("--status", o.status, "Say whether this store is unlocked, and how long");
  // CLI11 refuses --for together with --status, and the help shows the "15m" default.
  sub.add_option("--for", o.duration, "Keep the key this long: 30s, 15m, 2h; at most a day")
      ->type_name("TIME")
      ->capture_default_str()
      ->excludes(status);
}

int RunUnlock() { return UnlockCommand(unlock_options); }

}  // namespace

const ToolCommand kUnlockRow{"unlock", "Check the key, then let the kernel keep it",
                             AddUnlockOptions, NeverOnStore, RunUnlock};
