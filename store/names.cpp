/*
 * Walks the slot folders and decrypts each name file, counting the names that read and those that
 * do not. KeyReadsNoName judges a key only from names that were read.
 */
#include "store/names.h"

#include <string_view>

#include "store/store.h"

bool CountNames(bool every_name, NameCount& count) {
  count = {};
  Secret name;
  return VisitSlots([&](std::string_view entry) {
    const std::string slot(entry);
    if (KindOfSlot(slot) != SlotKind::kFolder) return true;
    switch (ReadField(slot, "name", name, &count.error)) {
      case FieldState::kRead:
        ++count.read;
        return every_name;  // one name that reads is enough otherwise
      case FieldState::kUnreadable:
        // A nonzero error means the file itself could not be read, so the walk stops and records
        // that file's path.
        if (count.error != 0) {  // a failed read, which says nothing of the key
          count.failed = FieldPath(slot, FieldOf("name").ext);
          return false;
        }
        ++count.unread;
        return true;
      case FieldState::kAbsent:
        return true;
    }
    return true;
  });
}

bool KeyReadsNoName() {
  NameCount count;
  return CountNames(false, count) && count.error == 0 && count.read == 0 && count.unread > 0;
}
