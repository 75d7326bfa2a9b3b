// The store's record names as the key reads them: nothing in the store
// tells a right key from a wrong one but whether the names decrypt.
#pragma once

#include <cstddef>
#include <string>

// The record names of the store that read under gKey and those that do not,
// and the first name file whose reading failed (error: its errno), if any.
struct NameCount {
  std::size_t read = 0, unread = 0;
  std::string failed;
  int error = 0;
};

// Counts the store's record names, stopping at the first that reads unless
// every_name, and at the first whose reading fails. False when there is no
// store folder or it cannot be read (errno set).
bool CountNames(bool every_name, NameCount& count);

// True when the store holds named records and gKey reads none of their
// names. A store that cannot be read, or a name file whose reading fails,
// says nothing of the key: false then. A right key costs one record.
bool KeyReadsNoName();
