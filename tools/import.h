// import: reads records from our own export (CSV or JSON) or from the CSV
// export of KeePassXC, Bitwarden, Chrome or Firefox, and stores each through
// SavePswd, as the record editor does, stamped with the time of import.
#pragma once

#include <string>

#include "tools/export.h"

// Imports the records of `file`. A record whose name is in the store already
// is skipped unless overwrite: then its given fields replace the stored
// ones and the others stay, as in the record editor. A malformed record is
// reported with its line (CSV) or position (JSON) and nothing of it is
// stored; the rest goes on. 1 when a record failed or the file could not be
// read at all.
int ImportCommand(const std::string& file, Format format, bool overwrite);
