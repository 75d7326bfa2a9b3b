// Reading the whole store under the key and noting what does not read:
// what check reports, and what rekey names when its copy stops at a field
// that does not read.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// What reading the whole store under gKey found.
struct StoreScan {
  std::size_t records = 0, read = 0, unreadable = 0;
  // One line per record with unreadable fields, per temporary file a killed
  // save left, per entry of a slot folder that is neither a file nor a link,
  // per slot folder that is a link, per entry of the store folder that is
  // not a slot folder, per slot folder that is not named by the digest of
  // the name it holds, holds fields without a name or no field at all, in
  // master-list order.
  std::vector<std::string> findings;
};

// Reads the store under gKey. False when the store folder cannot be read.
bool ScanStore(StoreScan& scan);
