/*
 * Locates the running program through /proc/self/exe and checks for its section-1 page, gzipped or
 * plain, in the manual folder relative to it.
 */
#include "base/manual.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

std::string ManualHint(std::string_view page) {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const std::filesystem::path folder =
        program.parent_path() / KESSVALD_MAN_FROM_BIN / "man1" / (std::string(page) + ".1");
    for (const char* suffix : {".gz", ""})
      if (access((folder.string() + suffix).c_str(), R_OK) == 0) return {};
  }
  // Also the answer when /proc/self/exe cannot be read.
  return "The manual page is not installed; in the source folder, read it with:\n  man -l man/" +
         std::string(page) + ".1";
}
