// On-disk layout of the record store and the texts every screen shares.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// The store folder, relative to the working directory.
inline constexpr std::string_view kStoreFolder = "bin";

// Beside the store folder, only while a rekey runs or after one was
// interrupted: the re-encrypted copy being built (the old store once the two
// are exchanged), and the journal naming the copy, whose presence means the
// copy is complete and must replace the store.
inline constexpr std::string_view kRekeyFolder = "bin.rekey-new";
inline constexpr std::string_view kRekeyJournal = "bin.rekey";
static_assert(kRekeyFolder.starts_with(kStoreFolder) && kRekeyJournal.starts_with(kStoreFolder));

// Separator used to join store paths.
#if defined(__linux__) || defined(__APPLE__)
inline constexpr std::string_view gFolderBorder = "/";
#else
inline constexpr std::string_view gFolderBorder = "\\";
#endif

// Largest field file the store reads or writes. A larger file reads as
// empty, so that a huge or sparse file planted in the store cannot exhaust
// memory, and no value is written that would then not read back.
inline constexpr std::size_t kMaxFieldFile = std::size_t{16} << 20;

// Rule line framing the banner, help screen, card and editor.
inline constexpr std::string_view gLine =
    "---------------------------------------------------------------------";
static_assert(gLine.size() == 69);

// One row of the field table: the key every operation selects a field by,
// the extension of its file, and the label the screens print before it.
struct Field {
  std::string_view key;
  std::string_view ext;
  std::string_view label;
};

inline constexpr std::array<Field, 9> kFields{{
    {"name", ".pbn", "Name: "},
    {"pswd", ".pbp", "Password: "},
    {"site", ".pbs", "Site: "},
    {"login", ".pbl", "Login/User: "},
    {"phone", ".pbph", "Phone: "},
    {"email", ".pbe", "E-Mail: "},
    {"comment", ".pbc", "Comment: "},
    {"desc", ".pbd", "Description: "},
    {"time", ".pbt", "Date and time update: "},
}};

// Returns the field whose key is `aMode`, or nullptr for an unknown key.
constexpr const Field* FindField(std::string_view aMode) {
  for (const Field& f : kFields)
    if (f.key == aMode) return &f;
  return nullptr;
}
