// POSIX file helpers the store and the tool are built on. Every write checks
// each step and cleans up after itself; nothing of the store's layout is
// known here.
// A helper that fails leaves errno at the cause of the step that failed,
// whatever its clean-up did, so that callers can tell why.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"

// Closes a descriptor when it goes out of scope, keeping errno.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
};

// ReplaceFile writes through a temporary file beside the file it replaces,
// named kTempPrefix + the file's name + kTempSuffix + a random part. One
// left by a killed process holds data that was never confirmed.
inline constexpr std::string_view kTempPrefix = ".";
inline constexpr std::string_view kTempSuffix = ".tmp";

// True when `entry` is a temporary file of the file `file`.
constexpr bool IsTempFileOf(std::string_view entry, std::string_view file) {
  return entry.size() > kTempPrefix.size() + file.size() + kTempSuffix.size() &&
         entry.starts_with(kTempPrefix) &&
         entry.substr(kTempPrefix.size()).starts_with(file) &&
         entry.substr(kTempPrefix.size() + file.size()).starts_with(kTempSuffix);
}

// Opens the folder `name` in dfd for reading, refusing a link in its place.
int OpenFolderAt(int dfd, const char* name);

// Flushes a folder so that entries just created or renamed in it survive a
// crash.
bool SyncFolder(const char* path);

// Reads a whole regular file `name` in dfd (a link to one counts). False for
// anything else (errno EISDIR for a folder, EINVAL for the rest), for a file
// longer than `limit` bytes (EFBIG; so that a huge or sparse file cannot
// exhaust memory) or on a read error. A FIFO does not block the open.
// mode, when given, receives the file's permission bits.
bool ReadRegularFileAt(int dfd, const char* name, Secret& out, std::size_t limit,
                       mode_t* mode = nullptr);
bool ReadRegularFile(const char* path, Secret& out, std::size_t limit);

// Writes all of data to fd, retrying short writes.
bool WriteAll(int fd, std::string_view data);

// Creates the file `name` in dfd, which must not exist (a link there is not
// followed), holding data, with the permission bits `mode`. When durable,
// the file and then its entry in dfd are flushed to disk; else nothing is
// flushed. On failure nothing is left.
bool WriteNewFile(int dfd, const char* name, std::string_view data, mode_t mode, bool durable);

// Creates a temporary file for `name` in dfd (see kTempPrefix), open for
// writing, under a name no other process can foresee, so that nothing
// planted there in advance (a link to a file elsewhere, a FIFO) is opened:
// it must be new, and it is never followed. Its name is left in tmp.
int CreateTempFile(int dfd, std::string_view name, std::string& tmp);

// Creates a new temporary file for `name` in dfd (see kTempPrefix), named
// at random, holding data, with the permission bits `mode`. Not flushed.
// Its name is left in tmp; on failure nothing is left.
bool WriteTempFile(int dfd, std::string_view name, std::string_view data, mode_t mode,
                   std::string& tmp);

enum class Replaced {
  kYes,
  kNotFlushed,  // replaced, but flushing the folder failed: a crash may undo it
  kNo,          // the old file is left as it was
};

// Replaces `name` in folder dfd with data: a new temporary file (see
// kTempPrefix), named at random, is written, flushed and renamed over it,
// then the folder is flushed. Before the rename, a failure removes the
// temporary file.
Replaced ReplaceFile(int dfd, const std::string& name, std::string_view data);

// Calls visit with each name in the folder dfd but "." and "..", in the
// order the file system returns them, until it returns false. False when
// the folder cannot be read. dfd itself is left open and at an unspecified
// position.
bool VisitFolder(int dfd, const std::function<bool(std::string_view name)>& visit);

// The names in the folder dfd but "." and "..", as VisitFolder gives them.
bool ListFolder(int dfd, std::vector<std::string>& out);

// What an entry of a folder is, a link not followed: its type, permission
// bits and size, and whether it is a mount point (a folder or a file mounted there,
// a bind mount on the same file system included) or lies on another file
// system than the folder, which no walk of the store enters or removes.
struct EntryKind {
  mode_t mode = 0;
  bool mount = false;
  std::uint64_t size = 0;
};

// Reads what the entry `name` of folder dfd is; dev is the folder's device.
// False when it cannot be read.
bool KindAt(int dfd, const char* name, dev_t dev, EntryKind& kind);

// Copies the entry `name` of folder `from` into folder `to` as it is: a file
// as a hard link to it (or, where the file system refuses one, byte for
// byte through a small buffer, so that its size never matters), a link as
// a link; permission bits kept. A folder fails with EISDIR, anything else
// (a FIFO, a device) with EINVAL. Not flushed.
bool CopyEntry(int from, int to, const char* name);

// Removes the folder `name` inside parent with the files and links (as
// links) it holds, and the folders among them with the files and links they
// hold: the two levels of a store. Never goes deeper, so it needs neither a
// deep stack nor many descriptors, and never leaves the folder's file
// system: a folder further down that is not empty fails it (ENOTEMPTY), a
// mount point or an entry on another file system (EXDEV) too. A large tree
// is removed by several threads (see SplitWork); a failure stops it at the
// entry that failed, with that entry's errno.
bool RemoveTree(int parent, const char* name);
