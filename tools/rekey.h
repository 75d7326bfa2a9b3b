// rekey: re-encrypts the whole store from the key to a new key, safe
// against a crash at any moment (see store/rekey.h).
#pragma once

// Takes the new key, refuses while a console is open on the store (and
// keeps any from opening it until the run ends) or a field does not read under gKey (unless
// skip_unreadable: those files are copied unchanged and listed), then
// rekeys. 0 when every field was re-encrypted, 1 when something was left as
// it was or failed, 2 when no usable new key was given.
int RekeyCommand(bool skip_unreadable);

// Finishes or rolls back an interrupted rekey and says which on standard
// error. False when the leftovers cannot be cleared.
bool RecoverCommand();

// Takes the store's lock, so that one kessvald-tool works in the folder at
// a time, then brings an interrupted rekey to an end. False, once the
// reason is on standard error, when either fails.
bool LockAndRecover();

struct ToolCommand;
// The row of this command in the command table of kessvald-tool.
extern const ToolCommand kRekeyRow;
