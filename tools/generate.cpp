/*
 * Draws passwords and passphrases from getrandom. RandomBytes fills buffers, RandomBelow turns
 * them into unbiased indices, and Characters or Passphrase builds the secret from the sets
 * ChosenSets picks or from Words(). GenerateCommand checks the length and then saves through
 * MayStore, MayReplace and WriteValue, or prints with a strength estimate on standard error.
 * generate_options is filled by the parser in AddGenerateOptions and read by GenerateNeedsStore
 * and RunGenerate.
 */
#include "tools/generate.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "base/exit_status.h"
#include "base/secret.h"
#include "store/record.h"
#include "store/store.h"
#include "term/io.h"
#include "tools/command.h"
#include "tools/record.h"
#include "tools/report.h"
#include "tools/save.h"
#include "tools/strength.h"
#include "tools/wordlist.h"

namespace {

struct CharClass {
  std::string_view name;
  std::string_view chars;
};

constexpr CharClass kClasses[] = {
    {"lower", "abcdefghijklmnopqrstuvwxyz"},
    {"upper", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
    {"digit", "0123456789"},
    {"symbol", "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"},
};

// Characters that some fonts show alike.
constexpr std::string_view kSimilar = "Il1|O0o";

// Fills n bytes from the kernel's random source.
bool RandomBytes(void* to, std::size_t n) {
  auto* p = static_cast<unsigned char*>(to);
  while (n > 0) {
    // getrandom may return fewer bytes than asked, so the loop goes on from where it stopped; an
    // interrupted call is simply retried.
    const ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// A number below n, every one equally likely: draws at or above the
// largest multiple of n are drawn again.
bool RandomBelow(std::uint32_t n, std::uint32_t& out) {
  // limit is the largest multiple of n not above 2^32, and n must not be zero. For n = 10, 2^32 %
  // 10 = 6, so limit is 4294967290: the six top draws are redrawn, and each remainder 0..9 keeps
  // exactly 429496729 draws.
  const std::uint64_t limit = (std::uint64_t{1} << 32) - (std::uint64_t{1} << 32) % n;
  std::uint32_t draw;
  do {
    if (!RandomBytes(&draw, sizeof draw)) return false;
  } while (draw >= limit);
  out = draw % n;
  WipeBytes(&draw, sizeof draw);
  return true;
}

// The character sets of the chosen classes, similar characters left out
// when asked.
std::vector<Secret> ChosenSets(const GenerateOptions& o) {
  std::vector<Secret> sets;
  for (const CharClass& c : kClasses) {
    // Without --classes all four classes are taken, less symbol under --no-symbols; with --classes
    // only those listed are taken, in kClasses order, and --no-symbols has no effect.
    const bool chosen = o.classes.empty()
                            ? !(o.no_symbols && c.name == "symbol")
                            : std::find(o.classes.begin(), o.classes.end(), c.name) != o.classes.end();
    if (!chosen) continue;
    Secret& set = sets.emplace_back();
    for (char ch : c.chars)
      if (!o.exclude_similar || kSimilar.find(ch) == std::string_view::npos) set.push_back(ch);
  }
  return sets;
}

// `length` characters from the union of sets, drawn again as a whole until
// each set has one: every such password is equally likely.
bool Characters(const std::vector<Secret>& sets, std::size_t length, Secret& password) {
  Secret alphabet;
  for (const Secret& set : sets) alphabet += set;
  for (;;) {
    // Each try starts empty, so a rejected draw leaves no bytes behind. GenerateCommand ensures
    // length is at least the number of sets; otherwise no draw could hold one of each and this
    // loop would not end.
    Wipe(password);
    for (std::size_t i = 0; i < length; ++i) {
      std::uint32_t k;
      if (!RandomBelow(static_cast<std::uint32_t>(alphabet.size()), k)) return false;
      password.push_back(alphabet[k]);
    }
    const bool every = std::all_of(sets.begin(), sets.end(), [&](const Secret& set) {
      return password.find_first_of(set) != Secret::npos;
    });
    if (every) return true;
  }
}

// `count` words of the word list joined by spaces.
bool Passphrase(std::size_t count, Secret& phrase) {
  const std::vector<std::string_view>& words = Words();
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t k;
    if (!RandomBelow(static_cast<std::uint32_t>(words.size()), k)) return false;
    if (i > 0) phrase.push_back(' ');
    phrase.append(words[k]);
  }
  char entropy[64];
  // Entropy is count times log2 of the list size: for example, six words of a 7776-word list give
  // 6 × 12.92 = 77.5 bits.
  std::snprintf(entropy, sizeof entropy, "entropy: %.1f bits",
                static_cast<double>(count) * std::log2(static_cast<double>(words.size())));
  Warn(entropy);
  return true;
}

// -1 when the password of the record `name` may be replaced: it has none,
// the user said yes on a terminal, or force; else the exit status, once the
// reason is on standard error.
int MayReplace(std::string_view name, bool force) {
  const Found found = FindRecord(name);
  // Nothing stored under this name, or --force, means no question is needed.
  if (found.holds != SlotHolds::kThisName || force) return -1;
  Secret stored;
  // An absent or empty stored password counts as none to lose.
  if (ReadField(found.slot, "pswd", stored) == FieldState::kAbsent || stored.empty()) return -1;
  // Without a terminal no question can be asked, so the save is refused rather than silently
  // replacing the password.
  if (!isatty(STDIN_FILENO)) {
    Warn(Quoted(name) + " has a password; --force replaces it without asking");
    return kExitFailed;
  }
  Secret said;
  const std::string question =
      "Replace the " + FieldLabel("pswd") + " of " + Quoted(name) + "? [y/N] ";
  // Only y, Y or yes agree; any other answer, or no line at all, saves nothing.
  if (ReadShown(said, question) == Input::kLine && (said == "y" || said == "Y" || said == "yes"))
    return -1;
  Warn("nothing saved");
  return kExitFailed;
}

}  // namespace

int GenerateCommand(const GenerateOptions& o) {
  Secret password;
  bool ok;
  if (o.words > 0) {
    ok = Passphrase(o.words, password);
  } else {
    const std::vector<Secret> sets = ChosenSets(o);
    // One character of each class is required, so a shorter length could never succeed; it is a
    // usage error with status 2.
    if (o.length < sets.size()) {
      Warn("--length must be at least the number of classes, " + std::to_string(sets.size()));
      return kExitUsage;
    }
    ok = Characters(sets, o.length, password);
  }
  if (!ok) {
    Warn("The kernel's random source failed.");
    return kExitFailed;
  }
  if (!o.save.empty()) {
    // The checks run in order and the first status of zero or more ends the command: the store
    // must be writable before the stored password is looked at, and only then is anything written.
    if (const int status = MayStore(o.save); status >= 0) return status;
    if (const int status = MayReplace(o.save, o.force); status >= 0) return status;
    if (const int status = WriteValue(o.save, "pswd", password); status != kExitOk) return status;
    Warn("Saved the " + FieldLabel("pswd") + " of " + Quoted(o.save) + ".");
    // A saved password is kept off standard output unless --print asks for it.
    if (!o.print) return kExitOk;
  }
  char strength[64];
  const double bits = StrengthBits(password, {o.save});
  std::snprintf(strength, sizeof strength, "strength: %.1f bits (%s)", bits,
                std::string(StrengthWord(bits)).c_str());
  Warn(strength);
  Print(password);
  return kExitOk;
}

namespace {

GenerateOptions generate_options;

void AddGenerateOptions(CLI::App& command) {
  GenerateOptions& g = generate_options;
  command.add_option("--length", g.length, "Number of characters")
      ->check(CLI::Range(1, 1024))
      ->capture_default_str();
  command.add_option("--classes", g.classes, "Of lower,upper,digit,symbol; at least one of each")
      ->delimiter(',')
      ->check(CLI::IsMember({"lower", "upper", "digit", "symbol"}));
  command.add_flag("--no-symbols", g.no_symbols, "Letters and digits only");
  command.add_flag("--exclude-similar", g.exclude_similar, "Leave out I l 1 | O 0 o");
  command.add_option("--words", g.words, "A passphrase of N words instead")
      ->check(CLI::Range(1, 64))
      ->type_name("N");
  command.add_option("--save", g.save, "Store it as NAME's password, printing nothing")
      ->type_name("NAME")
      ->check(Completes(kRecordName));
  command.add_flag("--print", g.print, "Print it although it is saved");
  command.add_flag("--force", g.force, "Replace a stored password without asking");
}

// Only a password to be saved touches the store.
bool GenerateNeedsStore() { return !generate_options.save.empty(); }

int RunGenerate() {
  // The --save name passes through ResolveNumber before anything else; a false result ends with
  // status 1.
  if (!ResolveNumber(generate_options.save)) return kExitFailed;
  return GenerateCommand(generate_options);
}

}  // namespace

const ToolCommand kGenerateRow{"generate", "Print a random password or passphrase",
                               AddGenerateOptions, GenerateNeedsStore, RunGenerate};
