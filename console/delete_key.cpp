/*
 * Runs the deletion and key-change dialogs, each returning false only when input ends so the
 * command loop stops.
 */
#include "console/delete_key.h"

#include "console/master_list.h"
#include "console/warnings.h"
#include "store/cipher.h"
#include "store/store.h"
#include "term/io.h"

void DeleteSlot(std::string_view DelSlot) {
  // Only a record number from the last built index is accepted here, never a record name.
  const std::string* slot = FindNumber(DelSlot);
  if (slot == nullptr) {
    Print("Nothing found.");
    return;
  }
  Print(RemoveSlot(*slot) ? "Deletion successful." : "Record deletion error [filesystem].");
}

bool DeleteDialog() {
  Secret answer;
  const Input got = Ask("Record num for delete: ", answer);
  if (got == Input::kEnd) return false;
  // An empty answer, or invalid or interrupted input, deletes nothing but keeps the program
  // running.
  if (got == Input::kLine && !answer.empty()) DeleteSlot(answer);
  return true;
}

bool EditKeyDialog() {
  Secret key;
  const Input got = AskHidden("Enter new Key: ", key);
  if (got == Input::kEnd) return false;
  if (got == Input::kLine && !key.empty()) {
    SetKey(key);
    WarnIfKeyReadsNoName();
  }
  // Clears the typed key whether it was applied or refused.
  Wipe(key);
  return true;
}
