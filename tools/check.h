// check: reads every field of every record under the key and reports what
// does not read, so that a user learns whether a key is right and finds
// records left under mixed keys.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// What reading the whole store under gKey found.
struct StoreScan {
  std::size_t records = 0, read = 0, unreadable = 0;
  // One line per record with unreadable fields, per temporary file a killed
  // save left and per entry of the store folder that is not a slot folder,
  // in master-list order.
  std::vector<std::string> findings;
};

// Reads the store under gKey. False when the store folder cannot be read.
bool ScanStore(StoreScan& scan);

// Prints the findings and a summary line. 1 when a field is unreadable or
// the store folder cannot be read, else 0.
int CheckCommand();

struct ToolCommand;
// The row of this command in the command table of kessvald-tool.
extern const ToolCommand kCheckRow;
