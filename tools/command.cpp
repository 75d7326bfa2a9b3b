/*
 * Helpers that several command rows share. Completes builds a check that only marks how a value
 * completes in the shell. FieldKeys and FieldWords list what an option naming a field accepts, and
 * FieldKeyOfWord turns an everyday word into its key before the IsMember check runs. AbsolutePath
 * fixes paths to the starting folder.
 */
#include "tools/command.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "store/layout.h"

CLI::Validator Completes(std::string_view what) {
  // The check returns no error, so it accepts every value. The empty description keeps it out of
  // --help, and its name carries the kind that the completion reads back.
  return CLI::Validator([](std::string&) { return std::string(); }, "", std::string(what));
}

std::vector<std::string> FieldKeys(bool (*keep)(std::string_view)) {
  std::vector<std::string> keys;
  for (const Field& f : kFields)
    if (keep(f.key)) keys.emplace_back(f.key);
  return keys;
}

namespace {

// The other words a field may be named by, and the key of each.
constexpr std::pair<std::string_view, std::string_view> kFieldWords[] = {
    {"password", "pswd"}, {"username", "login"}, {"user", "login"},
    {"url", "site"},      {"notes", "comment"},  {"description", "desc"},
};

}  // namespace

std::vector<std::string> FieldWords(bool (*keep)(std::string_view)) {
  std::vector<std::string> words = FieldKeys(keep);
  for (const auto& [word, key] : kFieldWords)
    if (keep(key)) words.emplace_back(word);
  return words;
}

CLI::Validator FieldKeyOfWord() {
  return CLI::Validator(
      [](std::string& given) {
        for (const auto& [word, key] : kFieldWords)
          if (given == word) given = key;
        return std::string();
      },
      "");
}

std::string AbsolutePath(std::string path) {
  std::error_code error;
  // Errors go into error and are not reported. std::filesystem::absolute then yields an empty
  // path, and normalizing that leaves it empty.
  if (!path.empty()) path = std::filesystem::absolute(path, error).lexically_normal().string();
  return path;
}
