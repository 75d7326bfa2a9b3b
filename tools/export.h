// export: every record of the store, in master-list order, in clear on
// standard output or in a new file. Its columns, and the keys of its JSON
// objects, are the slot followed by the field keys of the field table;
// import reads it back.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"

// JSON whose texts are wiped when dropped, object keys kept in order.
using Json = nlohmann::basic_json<nlohmann::ordered_map, std::vector, Secret>;

inline constexpr std::string_view kSlotColumn = "slot";

enum class Format {
  kJson,
  kCsv,
  kKeepassxcCsv,   // what KeePassXC imports: tools/export_foreign.h
  kBitwardenJson,  // what Bitwarden imports
};

// Writes the records under gKey: a JSON array of objects without their
// absent fields, CSV with a header row and absent fields empty, or the
// export KeePassXC or Bitwarden imports. A slot
// whose folder name is not plain UTF-8 is written escaped. With an output
// path, the file is created with mode 0600 and an existing one is replaced
// only when force. The warning that the output holds every secret in clear
// comes once a record was written, to a file or a terminal. 1 when a field
// was unreadable (left out and listed on standard error), the store folder
// cannot be read or the file cannot be written.
int ExportCommand(Format format, const std::string& output, bool force);

struct ToolCommand;
// The row of this command in the command table of kessvald-tool.
extern const ToolCommand kExportRow;
