// On-disk layout of the record store and the texts every screen shares.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <string>
#include <string_view>

// The store folder, relative to the working directory; kStore for the
// calls that take a C string.
inline constexpr std::string_view kStoreFolder = "bin";
inline const std::string kStore(kStoreFolder);

// Beside the store folder, only while a rekey runs or after one was
// interrupted: the re-encrypted copy being built (the old store once the two
// are exchanged), and the journal naming the copy, whose presence means the
// copy is complete and must replace the store.
inline constexpr std::string_view kRekeyFolder = "bin.rekey-new";
inline constexpr std::string_view kRekeyJournal = "bin.rekey";
static_assert(kRekeyFolder.starts_with(kStoreFolder) && kRekeyJournal.starts_with(kStoreFolder));

// The store relies on calls only Linux has (renameat2, syncfs).
#if !defined(__linux__)
#error "Kessvald builds on Linux only"
#endif

// Separator used to join store paths.
inline constexpr std::string_view gFolderBorder = "/";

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

// Returns the field whose key is `field`, or nullptr for an unknown key
// (one read from outside).
constexpr const Field* FindField(std::string_view field) {
  for (const Field& f : kFields)
    if (f.key == field) return &f;
  return nullptr;
}

// The field whose key is `field`, which the code names: an unknown key is a
// programming error.
inline const Field& FieldOf(std::string_view field) {
  const Field* found = FindField(field);
  assert(found != nullptr);
  return *found;
}

// The position of `field` in kFields.
inline std::size_t FieldIndex(std::string_view field) {
  return static_cast<std::size_t>(&FieldOf(field) - kFields.data());
}
