// kessvald-tool: maintenance of the kessvald store in the folder "bin" of
// the working directory: check, rekey, export, import, and the everyday
// commands on one record (show, find, clip, set, edit, rename, delete,
// generate), unlock and lock, and sync and merge with other copies of the
// store.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/exit_status.h"
#include "base/manual.h"
#include "base/secret.h"
#include "store/cipher.h"
#include "term/io.h"
#include "tools/audit.h"
#include "tools/check.h"
#include "tools/clip.h"
#include "tools/command.h"
#include "tools/completion.h"
#include "tools/delete.h"
#include "tools/edit.h"
#include "tools/export.h"
#include "tools/find.h"
#include "tools/generate.h"
#include "tools/import.h"
#include "tools/keys.h"
#include "tools/lock.h"
#include "tools/merge.h"
#include "tools/otp.h"
#include "tools/rekey.h"
#include "tools/rename.h"
#include "tools/report.h"
#include "tools/set.h"
#include "tools/show.h"
#include "tools/sync.h"
#include "tools/unlock.h"

namespace {

// The commands, in the order --help lists them.
constexpr const ToolCommand* kToolCommands[] = {
    &kCheckRow,
    &kRekeyRow,
    &kExportRow,
    &kImportRow,
    &kShowRow,
    &kFindRow,
    &kClipRow,
    &kSetRow,
    &kEditRow,
    &kRenameRow,
    &kDeleteRow,
    &kGenerateRow,
    &kUnlockRow,
    &kLockRow,
    &kOtpRow,
    &kAuditRow,
    &kSyncRow,
    &kMergeRow,
};

// What every command on the store does first: one run at a time, an
// interrupted rekey brought to an end, the key taken. -1 to go on, else the
// exit status.
int Prepare() {
  if (!LockAndRecover()) return kExitFailed;
  return TakeStoreKey() ? -1 : kExitUsage;
}

// A word CLI11 left over before any command, which is neither an option nor
// a command's name: a command that does not exist (CLI11 would only say that
// a subcommand is required, or that the word was not expected).
const std::string* UnknownCommand(const std::vector<std::string>& left_over) {
  for (const std::string& word : left_over) {
    if (word.starts_with("-")) continue;
    bool known = false;
    for (const ToolCommand* c : kToolCommands) known = known || word == c->name;
    if (!known) return &word;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  ProtectProcess();
  CLI::App app{
      "Maintenance of the kessvald store, the folder \"bin\" of the working directory.\n"
      "The key comes from KESSVALD_KEY, else KESSVALD_DEFAULT_KEY, else the key\n"
      "unlock left with the kernel, else a prompt on a terminal, else the built-in\n"
      "default; never from the command line.\n"
      "A record is given by its name, or by #N, its number in the list find\n"
      "prints; the numbers change when records are added or removed."};
  app.require_subcommand(1);
  app.set_version_flag("--version", "kessvald-tool " KESSVALD_VERSION);
  app.get_formatter()->column_width(24);
  app.footer(ManualHint("kessvald-tool"));
  std::string dir;
  app.add_option("-C", dir, "Change to DIR first")->type_name("DIR")->check(Completes(kFolder));
  for (const ToolCommand* c : kToolCommands)
    c->add_options(*app.add_subcommand(std::string(c->name), std::string(c->summary)));
  // Hidden: the build writes the shell completion scripts from this table.
  std::string shell;
  CLI::App* completion = app.add_subcommand("completion")->group("");
  completion->add_option("SHELL", shell)->required()->check(CLI::IsMember(kCompletionShells));

  try {
    app.parse(argc, argv);
  } catch (const CLI::Error& e) {
    const std::vector<std::string> left_over = app.remaining();
    if (const std::string* unknown = UnknownCommand(left_over)) {
      std::string names;
      for (const ToolCommand* c : kToolCommands)
        names.append(names.empty() ? "" : ", ").append(c->name);
      Warn("unknown command \"" + Escaped(*unknown) + "\"; the commands are " + names + ".");
      return kExitUsage;
    }
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }
  if (completion->parsed()) {
    std::fputs(CompletionScript(app, shell).c_str(), stdout);
    return kExitOk;
  }
  if (!dir.empty() && chdir(dir.c_str()) != 0) {
    Warn("Cannot change to " + Escaped(dir) + ": " + std::strerror(errno) + ".");
    return kExitUsage;
  }
  int status = kExitUsage;
  try {
    for (const ToolCommand* c : kToolCommands) {
      if (!app.got_subcommand(std::string(c->name))) continue;
      status = c->needs_store() ? Prepare() : -1;
      if (status < 0) status = c->run();
    }
  } catch (const std::bad_alloc&) {
    ReportNoMemory();
    status = kExitFailed;
  }
  WipeKey();
  WipeConsole();
  return status;
}
