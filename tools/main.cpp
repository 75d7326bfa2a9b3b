// kessvald-tool: maintenance of the kessvald store in the folder "bin" of
// the working directory: check, rekey, export, import, and the everyday
// commands on one record (show, find, clip, set, rename, delete, generate).
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "store/cipher.h"
#include "store/layout.h"
#include "store/rekey.h"
#include "store/secret.h"
#include "term/exit_status.h"
#include "term/io.h"
#include "tools/audit.h"
#include "tools/check.h"
#include "tools/clip.h"
#include "tools/delete.h"
#include "tools/export.h"
#include "tools/find.h"
#include "tools/generate.h"
#include "tools/import.h"
#include "tools/keys.h"
#include "tools/otp.h"
#include "tools/record.h"
#include "tools/rekey.h"
#include "tools/rename.h"
#include "tools/report.h"
#include "tools/set.h"
#include "tools/show.h"

namespace {

struct Options {
  std::string dir;
  bool skip_unreadable = false;
  std::string export_format = "json";
  std::string import_format;
  std::string file;
  std::string output;
  bool force = false;
  bool overwrite = false;
  bool strict = false;
  bool allow_mixed_keys = false;
  GenerateOptions generate;
  std::string name, other;  // the record, and the second name or text
  std::vector<std::string> fields;
  std::string field = "pswd";
  bool show_password = false;
  bool names_only = false;
  unsigned seconds = 45;
  bool from_stdin = false;
  OtpOptions otp;
  AuditOptions audit;
};

Format FormatOf(const std::string& name) { return name == "csv" ? Format::kCsv : Format::kJson; }

int Import(const Options& o) {
  ImportOptions options{std::nullopt, o.overwrite, o.strict, o.allow_mixed_keys};
  if (!o.import_format.empty()) options.format = FormatOf(o.import_format);
  return ImportCommand(o.file, options);
}

// A path the user gave, made absolute against the folder the tool was
// started in, so that -C does not move it and messages name it whole.
void Resolve(std::string& path) {
  std::error_code error;
  if (!path.empty()) path = std::filesystem::absolute(path, error).lexically_normal().string();
}

// What every command on the store does first: one run at a time, an
// interrupted rekey brought to an end, the key taken. -1 to go on, else the
// exit status.
int Prepare() {
  if (!LockStore()) {
    Warn("Another kessvald-tool is working in this folder.");
    return kExitFailed;
  }
  if (!RecoverCommand()) return kExitFailed;
  return TakeStoreKey() ? -1 : kExitUsage;
}

// One subcommand: its name, whether it works on the store with these
// options (and so needs Prepare first), and what carries it out.
struct ToolCommand {
  std::string_view name;
  bool (*needs_store)(const Options& o);
  int (*run)(const Options& o);
};

constexpr bool Always(const Options&) { return true; }

constexpr ToolCommand kToolCommands[] = {
    {"check", Always, [](const Options&) { return CheckCommand(); }},
    {"rekey", Always, [](const Options& o) { return RekeyCommand(o.skip_unreadable); }},
    {"export", Always,
     [](const Options& o) { return ExportCommand(FormatOf(o.export_format), o.output, o.force); }},
    {"import", Always, Import},
    {"show", Always,
     [](const Options& o) { return ShowCommand(o.name, o.fields, o.show_password); }},
    {"find", Always, [](const Options& o) { return FindCommand(o.other, o.names_only); }},
    {"clip", Always, [](const Options& o) { return ClipCommand(o.name, o.field, o.seconds); }},
    {"set", Always, [](const Options& o) { return SetCommand(o.name, o.field, o.from_stdin); }},
    {"rename", Always, [](const Options& o) { return RenameCommand(o.name, o.other); }},
    {"delete", Always, [](const Options& o) { return DeleteCommand(o.name, o.force); }},
    {"generate", [](const Options& o) { return !o.generate.save.empty(); },
     [](const Options& o) { return GenerateCommand(o.generate); }},
    {"otp", Always, [](const Options& o) { return OtpCommand(o.otp); }},
    {"audit", Always, [](const Options& o) { return AuditCommand(o.audit); }},
};

// The field keys of the store, for --field.
std::vector<std::string> FieldKeys(bool (*keep)(std::string_view)) {
  std::vector<std::string> keys;
  for (const Field& f : kFields)
    if (keep(f.key)) keys.emplace_back(f.key);
  return keys;
}

// Carries out the subcommand the command line named; CLI11 has made sure
// there is exactly one, of those above.
int RunToolCommand(const CLI::App& app, const Options& o) {
  for (const ToolCommand& c : kToolCommands) {
    if (!app.got_subcommand(std::string(c.name))) continue;
    if (c.needs_store(o)) {
      if (const int status = Prepare(); status >= 0) return status;
    }
    return c.run(o);
  }
  return kExitUsage;
}

// The first word of the command line that is neither an option nor the
// folder of -C, when it names no command: CLI11 would only say that it was
// not expected.
const char* UnknownCommand(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-C") {
      ++i;
      continue;
    }
    if (arg.starts_with("-")) continue;
    for (const ToolCommand& c : kToolCommands)
      if (arg == c.name) return nullptr;
    return argv[i];
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  ProtectProcess();
  CLI::App app{
      "Maintenance of the kessvald store, the folder \"bin\" of the working directory.\n"
      "The key comes from KESSVALD_KEY, else from a prompt on a terminal, else the\n"
      "default key setting; never from the command line."};
  app.require_subcommand(1);
  app.set_version_flag("--version", "kessvald-tool " KESSVALD_VERSION);
  app.get_formatter()->column_width(24);
  Options o;
  app.add_option("-C", o.dir, "Change to DIR first")->type_name("DIR");

  app.add_subcommand("check", "Report the fields that do not read under the key");
  CLI::App* rekey = app.add_subcommand(
      "rekey", "Re-encrypt every field under a new key");
  rekey->add_flag("--skip-unreadable", o.skip_unreadable,
                  "Copy fields that do not read under the key unchanged");
  CLI::App* out = app.add_subcommand("export", "Write every record in clear");
  out->add_option("--format", o.export_format, "json or csv")
      ->check(CLI::IsMember({"json", "csv"}))
      ->capture_default_str();
  out->add_option("--output", o.output, "Create FILE (mode 0600) instead of stdout")
      ->type_name("FILE");
  out->add_flag("--force", o.force, "Replace an existing --output FILE");
  CLI::App* in = app.add_subcommand(
      "import", "Store the records of an export file");
  in->add_option("FILE", o.file, "The file to read")->required();
  in->add_option("--format", o.import_format, "csv or json (default: from the content)")
      ->check(CLI::IsMember({"json", "csv"}));
  in->add_flag("--overwrite", o.overwrite, "Update records whose name is stored already");
  in->add_flag("--strict", o.strict, "Fail when a record is skipped");
  in->add_flag("--allow-mixed-keys", o.allow_mixed_keys,
               "Write even when the key reads only some names");
  CLI::App* show = app.add_subcommand("show", "Print one record, found by its exact name");
  show->add_option("NAME", o.name, "The record's name")->required();
  show->add_option("--field", o.fields, "Print only this field's value (repeatable)")
      ->check(CLI::IsMember(FieldKeys([](std::string_view) { return true; })))
      ->type_name("F");
  show->add_flag("--show-password", o.show_password, "Print the password instead of ********");
  CLI::App* find = app.add_subcommand(
      "find", "List the records that hold TEXT, letter case ignored");
  find->add_option("TEXT", o.other, "Letter case ignored; none lists every record");
  find->add_flag("--names", o.names_only, "Print the names alone, one a line");
  CLI::App* clip = app.add_subcommand("clip", "Copy a field to the clipboard, cleared later");
  clip->add_option("NAME", o.name, "The record's name")->required();
  clip->add_option("--field", o.field, "The field to copy")
      ->check(CLI::IsMember(FieldKeys([](std::string_view) { return true; })))
      ->type_name("F")
      ->capture_default_str();
  clip->add_option("--seconds", o.seconds, "Clear it after N seconds (KESSVALD_CLIP_TIME)")
      ->check(CLI::Range(1u, kMaxClipSeconds))
      ->type_name("N");
  CLI::App* set = app.add_subcommand("set", "Replace one field of a record, or make a new one");
  set->add_option("NAME", o.name, "The record's name")->required();
  set->add_option("FIELD", o.field, "The field to replace")
      ->check(CLI::IsMember([] {
        std::vector<std::string> keys = FieldKeys(Settable);
        keys.emplace_back(kOtpField);
        return keys;
      }()))
      ->required();
  set->add_flag("--stdin", o.from_stdin, "Read the value as one line of standard input");
  CLI::App* rename = app.add_subcommand("rename", "Move a record to a new name");
  rename->add_option("OLD", o.name, "The record's name")->required();
  rename->add_option("NEW", o.other, "A name no record has")->required();
  CLI::App* del = app.add_subcommand("delete", "Remove a record, found by its exact name");
  del->add_option("NAME", o.name, "The record's name")->required();
  del->add_flag("--force", o.force, "Do not ask first (needed off a terminal)");
  CLI::App* gen = app.add_subcommand("generate", "Print a random password or passphrase");
  GenerateOptions& g = o.generate;
  gen->add_option("--length", g.length, "Number of characters")
      ->check(CLI::Range(1, 1024))
      ->capture_default_str();
  gen->add_option("--classes", g.classes, "Of lower,upper,digit,symbol; at least one of each")
      ->delimiter(',')
      ->check(CLI::IsMember({"lower", "upper", "digit", "symbol"}));
  gen->add_flag("--no-symbols", g.no_symbols, "Letters and digits only");
  gen->add_flag("--exclude-similar", g.exclude_similar, "Leave out I l 1 | O 0 o");
  gen->add_option("--words", g.words, "A passphrase of N words instead")
      ->check(CLI::Range(1, 64))
      ->type_name("N");
  gen->add_option("--save", g.save, "Store it as NAME's password, printing nothing")
      ->type_name("NAME");
  gen->add_flag("--print", g.print, "Print it although it is saved");
  AddOtpOptions(*app.add_subcommand("otp", "Print the one-time code from a record's comment"),
                o.otp);
  AddAuditOptions(*app.add_subcommand("audit", "List weak, reused and old passwords, unshown"),
                  o.audit);

  if (const char* unknown = UnknownCommand(argc, argv)) {
    std::string names;
    for (const ToolCommand& c : kToolCommands)
      names.append(names.empty() ? "" : ", ").append(c.name);
    Warn("unknown command \"" + Escaped(unknown) + "\"; the commands are " + names + ".");
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }
  Resolve(o.file);
  Resolve(o.output);
  Resolve(o.audit.breached);
  if (clip->parsed() && clip->count("--seconds") == 0 && !ClipSeconds(o.seconds))
    return kExitUsage;
  if (!o.dir.empty() && chdir(o.dir.c_str()) != 0) {
    Warn("Cannot change to " + o.dir + ": " + std::strerror(errno) + ".");
    return kExitUsage;
  }
  const int status = RunToolCommand(app, o);
  WipeKey();
  WipeConsole();
  return status;
}
