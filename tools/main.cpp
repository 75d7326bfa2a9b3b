// kessvald-tool: maintenance of the kessvald store in the folder "bin" of
// the working directory: check, rekey, export, import, generate.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "store/cipher.h"
#include "store/rekey.h"
#include "store/secret.h"
#include "term/exit_status.h"
#include "term/io.h"
#include "tools/check.h"
#include "tools/export.h"
#include "tools/generate.h"
#include "tools/import.h"
#include "tools/keys.h"
#include "tools/rekey.h"
#include "tools/report.h"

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
  std::size_t length = 20;
  bool no_symbols = false;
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

// One subcommand: its name, whether it works on the store (and so needs
// Prepare first), and what carries it out.
struct ToolCommand {
  std::string_view name;
  bool needs_store;
  int (*run)(const Options& o);
};

constexpr ToolCommand kToolCommands[] = {
    {"check", true, [](const Options&) { return CheckCommand(); }},
    {"rekey", true, [](const Options& o) { return RekeyCommand(o.skip_unreadable); }},
    {"export", true,
     [](const Options& o) { return ExportCommand(FormatOf(o.export_format), o.output, o.force); }},
    {"import", true, Import},
    {"generate", false,
     [](const Options& o) { return GenerateCommand(o.length, !o.no_symbols); }},
};

// Carries out the subcommand the command line named; CLI11 has made sure
// there is exactly one, of those above.
int RunToolCommand(const CLI::App& app, const Options& o) {
  for (const ToolCommand& c : kToolCommands) {
    if (!app.got_subcommand(std::string(c.name))) continue;
    if (c.needs_store) {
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
  CLI::App* gen = app.add_subcommand("generate", "Print a random password");
  gen->add_option("--length", o.length, "Number of characters")
      ->check(CLI::Range(1, 1024))
      ->capture_default_str();
  gen->add_flag("--no-symbols", o.no_symbols, "Letters and digits only");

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
  if (!o.dir.empty() && chdir(o.dir.c_str()) != 0) {
    Warn("Cannot change to " + o.dir + ": " + std::strerror(errno) + ".");
    return kExitUsage;
  }
  const int status = RunToolCommand(app, o);
  WipeKey();
  WipeConsole();
  return status;
}
