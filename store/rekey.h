// Re-encrypting the whole store under a new key, safe against a crash at any
// moment. The re-encrypted copy is built completely beside the store and
// flushed to disk; a journal naming the copy is written and flushed; then
// the copy and the store folder are exchanged in one step and the old tree
// is removed. The folder "bin" is therefore always wholly under one key, and
// RecoverRekey brings an interrupted run to one end or the other. The
// journal holds the copy's device and inode numbers in decimal, which an
// exchange leaves with the copy, and the fingerprint of the store the copy
// was made from, separated by spaces, with a line feed after: a store
// changed since (by a program that did not wait for the rekey) is not
// replaced by a copy that lacks the change.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

enum class Recovery {
  kNothing,     // no rekey was interrupted here
  kRolledBack,  // the copy was incomplete and is gone: the store is as before
  kFinished,    // the copy was complete and replaced the store
  kChanged,     // the store changed after the copy was made: the copy is gone, as kRolledBack
  kFailed,      // the leftovers could not be cleared, or do not match the store
  kNoFolder,    // the working folder could not be opened to look (errno says why)
};

// Finishes or rolls back a rekey that was interrupted in this folder.
Recovery RecoverRekey();

// The line that tells the user what RecoverRekey did ("" for kNothing),
// with kNoFolder the errno it left.
std::string RecoveryNote(Recovery done, int error);

// A digest of what the store folder of the working directory holds now:
// its own modification time and, in name order, each entry's name, inode
// number, type and modification time, so that a field saved (a file renamed
// into its slot folder), a record added or removed changes it. Change times
// are left out: reading a file may set its own. Taken once the file system's clock
// has moved past those times, so that a change made after it changes them.
// False when the store cannot be read (errno says why).
bool StoreFingerprint(std::string& out);

struct RekeyReport {
  std::size_t records = 0;        // slot folders copied
  std::size_t fields = 0;         // field files re-encrypted
  std::vector<std::string> kept;  // field files that did not decrypt, copied unchanged
  int error = 0;                  // errno of the failure, with kFsError
  Stranger refused;               // what the store held that stopped it, with kRefused
};

enum class RekeyStatus {
  kOk,
  kNoStore,     // there is no folder "bin"
  kStoreIsLink, // "bin" is a link: the folder it points to cannot be exchanged
  kStoreIsMount,  // "bin" is a mount point: a copy beside it cannot be exchanged with it
  kRefused,     // the store holds what is not a record's to copy (report.refused)
  kFsError,     // reading the store or writing the copy failed
  kNoExchange,  // the file system cannot exchange two folders in one step
  kLeftOver,    // the store is re-encrypted, but the old tree is still there
  kChanged,     // the store changed while the copy was made: the copy is gone
  kUnreadable,  // without skip_unreadable, a field did not decrypt: the copy is gone
};

// Re-encrypts every field file of the store from key `from` to key `to`.
// Field files that do not decrypt under `from` are copied as they are with
// skip_unreadable, and stop the copy (kUnreadable) without it; every other
// file and link is copied as it is, but temporary files left by killed
// saves, which are dropped. A field file that cannot be opened or read (EIO,
// EMFILE, EACCES...) fails the rekey with kFsError: it is not taken for one
// that does not decrypt. The walk never goes below a slot folder nor leaves
// the store's file system: a slot folder holding a stranger (see
// StrangerKind), and in the store folder a mount point, a link to a folder,
// a FIFO, a socket or a device, refuse the rekey with kRefused, naming it.
// progress, when given, is called with the number of
// store folder entries done and their total. On any status but kOk and
// kLeftOver the store is left as it was, under `from`; kLeftOver is cleared
// by the next RecoverRekey.
RekeyStatus Rekey(std::string_view from, std::string_view to, RekeyReport& report,
                  void (*progress)(std::size_t done, std::size_t total),
                  bool skip_unreadable = true);
