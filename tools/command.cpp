#include "tools/command.h"

#include <filesystem>
#include <system_error>

#include "store/layout.h"

CLI::Validator Completes(std::string_view what) {
  return CLI::Validator([](std::string&) { return std::string(); }, "", std::string(what));
}

std::vector<std::string> FieldKeys(bool (*keep)(std::string_view)) {
  std::vector<std::string> keys;
  for (const Field& f : kFields)
    if (keep(f.key)) keys.emplace_back(f.key);
  return keys;
}

std::string AbsolutePath(std::string path) {
  std::error_code error;
  if (!path.empty()) path = std::filesystem::absolute(path, error).lexically_normal().string();
  return path;
}
