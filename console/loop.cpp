#include "console/loop.h"

#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "base/exit_status.h"
#include "base/manual.h"
#include "console/card.h"
#include "console/delete_key.h"
#include "console/editor.h"
#include "console/master_list.h"
#include "console/summary.h"
#include "console/warnings.h"
#include "store/layout.h"
#include "store/locks.h"
#include "store/store.h"
#include "term/io.h"

namespace {

constexpr std::string_view kUsage = "usage: kessvald [KEY]";

}  // namespace

std::optional<int> CommandLineInfo(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string_view arg = argv[1];
  if (arg == "--version" || arg == "-V") {
    Print("kessvald " KESSVALD_VERSION);
    return kExitOk;
  }
  if (arg == "--help" || arg == "-h") {
    Print(kUsage);
    Print("       kessvald -h | --help | -V | --version");
    Print("");
    Print("Keeps confidential records in the folder \"bin\" of the working directory,");
    Print("each field DES-encrypted under KEY, which is exactly 8 bytes. Without KEY");
    Print("the key is KESSVALD_DEFAULT_KEY from the environment, else the key that");
    Print("\"kessvald-tool unlock\" left for this store, else the one the program was");
    Print("built with. Type \"help\" at the \">>\" prompt for the commands; see");
    Print("kessvald(1) for the rest.");
    Print("");
    Print("On a terminal Ctrl-C cancels: the line being typed at \">>\", or the");
    Print("dialog under way (answers already given stay stored).");
    if (const std::string hint = ManualHint("kessvald"); !hint.empty()) Print("\n" + hint);
    return kExitOk;
  }
  // An 8-byte argument is the key, whatever its first character.
  if (arg.size() == 8 || !arg.starts_with('-')) return std::nullopt;
  std::fprintf(stderr, "kessvald: unknown option %s\n%s\n", argv[1], kUsage.data());
  return kExitUsage;
}

void ShowBanner() {
  Print(gLine);
  Print("");
  Print(" Tavrolen Kessvald");
  Print(" Keep your confidential data safe in one place");
  Print("");
  Print(" version 1.0 (b.220513)");
  Print("");
  Print(gLine);
}

void ShowHelp() {
  Print(gLine);
  Print("");
  Print(" HELP");
  Print("");
  Print(" Commands:");
  Print(" help - user help,");
  Print(" list - a master list of stored data,");
  Print(" passlist - list of password types,");
  Print(" maillist - list of e-mailing addresses,");
  Print(" timelist - list update date and time,");
  Print(" key - change the encryption key,");
  Print(" new - create a new record,");
  Print(" edit - amend the record,");
  Print(" delete - delete record,");
  Print(" exit - program exit.");
  Print("");
  Print(gLine);
}

namespace {

// Adapts a screen that never ends the program to the command signature.
template <void (*Screen)()>
bool Show() {
  Screen();
  return true;
}

// Each command returns false when the program must end.
struct Command {
  std::string_view word;
  bool (*run)();
};

constexpr Command kCommands[] = {
    {"list", Show<GetAllLis>},       {"new", EditDialog},
    {"edit", EditDialog},            {"passlist", Show<GetPassList>},
    {"maillist", Show<GetMailList>}, {"timelist", Show<GetTimeList>},
    {"help", Show<ShowHelp>},        {"man", Show<ShowHelp>},
    {"delete", DeleteDialog},        {"key", EditKeyDialog},
};

// Carries out one line typed at ">>". False when the program must end.
bool Dispatch(std::string_view line) {
  if (line == "exit") return false;
  if (line.empty()) return true;
  for (const Command& c : kCommands)
    if (line == c.word) return c.run();
  ShowCard(line);
  return true;
}

}  // namespace

int RunConsole() {
  ShowBanner();
  const StoreState store = BaseContur();
  if (store != StoreState::kExists) Print("Dir \"bin\" create.");
  if (store == StoreState::kFailed) {
    std::fflush(stdout);
    std::fputs("Store folder error [filesystem].\n", stderr);
    return kExitFailed;
  }
  // A store made just now is held from now on, as one found at start-up.
  if (store == StoreState::kCreated && HoldStore(true) == Hold::kBusy) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", std::string(kRekeyRuns).c_str());
    return kExitFailed;
  }
  if (store == StoreState::kCreated) WarnIfStoreMadeUnderDefaultKey();
  Print("");
  try {
    GetAllLis();
    WarnIfKeyReadsNoName();
  } catch (const std::bad_alloc&) {
    ReportNoMemory();
  }
  Print("");
  Secret line;
  for (;;) {
    const Input got = AskCommand(">>", line);
    if (got == Input::kEnd) break;
    bool go_on = true;
    // A value too large for the memory left ends the command, not the
    // program.
    try {
      go_on = got != Input::kLine || Dispatch(line);
    } catch (const std::bad_alloc&) {
      ReportNoMemory();
    }
    if (!go_on) break;
    // What the command read, decrypted or replaced may linger in the stack
    // its callees used.
    WipeStack();
  }
  Wipe(line);
  return kExitOk;
}
