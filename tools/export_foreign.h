// The exports other password managers import: KeePassXC's CSV and
// Bitwarden's unencrypted JSON, written record by record. Their shapes are
// those import reads back (tools/import_csv.cpp, tools/import_json.cpp).
#pragma once

#include <functional>
#include <string_view>

#include "store/layout.h"
#include "store/store.h"

// Receives the text of an export piece by piece.
using ExportText = std::function<void(std::string_view)>;

// The field whose label (without its ": ") is name, for the fields a login
// of KeePassXC or Bitwarden lacks: phone and e-mail. nullptr for others.
const Field* FieldOfCustom(std::string_view name);

// KeePassXC's CSV: its header row, then a row per record. The description
// becomes the group below the root, the first usable TOTP secret of the
// comment (as otp reads it) the TOTP column, as an otpauth:// URI, and
// phone and e-mail lines "Phone: ..." of the notes.
void AddKeepassxcHeader(const ExportText& add);
void AddKeepassxcRow(const StoredRecord& record, const ExportText& add);

// Bitwarden's unencrypted JSON: the start, with one folder per description
// (found by a walk of the store of its own: false, nothing written, when
// the store folder cannot be read), then an item per record, a login with
// its TOTP secret as above and phone and e-mail as custom fields, then
// the end.
bool AddBitwardenStart(const ExportText& add);
void AddBitwardenItem(const StoredRecord& record, bool first, const ExportText& add);
void AddBitwardenEnd(const ExportText& add);
