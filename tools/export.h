// export: every record of the store, in master-list order, in clear on
// standard output. Its columns, and the keys of its JSON objects, are the
// slot followed by the field keys of the field table; import reads it back.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

#include "store/secret.h"

// JSON whose texts are wiped when dropped, object keys kept in order.
using Json = nlohmann::basic_json<nlohmann::ordered_map, std::vector, Secret>;

inline constexpr std::string_view kSlotColumn = "slot";

enum class Format { kJson, kCsv };

// Writes the records under gKey: a JSON array of objects without their
// absent fields, or CSV with a header row and absent fields empty. 1 when a
// field was unreadable (left out and listed on standard error) or the store
// folder cannot be read.
int ExportCommand(Format format);
