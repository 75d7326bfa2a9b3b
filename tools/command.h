// A row of kessvald-tool's command table, and the pieces the rows share.
// Each command's unit defines its row beside the function that carries it
// out; tools/main.cpp lists the rows, builds one CLI11 subcommand from each
// and runs the one the command line names.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <string_view>
#include <vector>

// One subcommand. Its options live in a struct of the command's own unit:
// add_options binds them to the subcommand's options, and needs_store and
// run read them once CLI11 has parsed the command line.
struct ToolCommand {
  std::string_view name;
  std::string_view summary;  // its line in --help
  void (*add_options)(CLI::App& command);
  // Whether it works on the store with the options given, and so needs the
  // store prepared first: one run at a time, an interrupted rekey brought
  // to an end, the key taken.
  bool (*needs_store)();
  int (*run)();  // the exit status
};

// add_options of a command without options; needs_store of a command that
// always works on the store.
inline void NoOptions(CLI::App&) {}
inline bool AlwaysOnStore() { return true; }
// needs_store of a command that takes the lock and the key itself, or none.
inline bool NeverOnStore() { return false; }

// What a value completes to in the shell when it is none of the words an
// IsMember check lists: a record's name, a file or a folder. Added to an
// option with check(), it accepts every value and adds nothing to --help.
inline constexpr std::string_view kRecordName = "record-name", kFile = "file", kFolder = "folder";

// The help of an argument that names a record: by name or by number
// (ResolveNumber, tools/record.h).
inline constexpr const char* kRecordNameHelp = "The record's name, or #N as find numbers it";
CLI::Validator Completes(std::string_view what);

// The field keys of the store for which keep is true, in the table's order.
std::vector<std::string> FieldKeys(bool (*keep)(std::string_view));
inline bool AnyField(std::string_view) { return true; }

// FieldKeys, then the everyday words that name the same fields ("password"
// for "pswd", "user" for "login"...): what an option naming a field accepts
// and the shell completes.
std::vector<std::string> FieldWords(bool (*keep)(std::string_view));

// A transform for an option naming a field: an everyday word becomes the
// field's key; anything else stays as given, for the IsMember check after.
CLI::Validator FieldKeyOfWord();

// A transform for a path the user gave: made absolute against the folder
// the tool was started in, so that -C does not move it and messages name it
// whole. The empty path stays empty.
std::string AbsolutePath(std::string path);
