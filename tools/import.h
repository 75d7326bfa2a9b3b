// import: reads records from our own export (CSV or JSON), from the CSV
// export of KeePassXC, Bitwarden, Chrome or Firefox, or from Bitwarden's
// unencrypted JSON export, and stores them in batches (BulkWriter), each
// stamped with the time of import.
#pragma once

#include <optional>
#include <string>

#include "tools/export.h"

struct ImportOptions {
  std::optional<Format> format;  // none: told from the content
  bool overwrite = false;        // update records whose name is stored already
  bool strict = false;           // a skipped record fails the import
  bool allow_mixed_keys = false;
};

// Imports the records of `file`, a path the user gave. Every record is
// accounted for in one line of the report unless it was imported as it
// stands: renamed (a name used by an earlier record of the file), updated,
// skipped (its name is stored already, or it is in the trash) or failed
// (malformed, with its reason); then the counts. Nothing is written when
// the key does not read the store's names. 1 when a record failed, or was
// skipped under strict, or the file could not be read at all.
int ImportCommand(const std::string& file, const ImportOptions& options);

struct ToolCommand;
// The row of this command in the command table of kessvald-tool.
extern const ToolCommand kImportRow;
