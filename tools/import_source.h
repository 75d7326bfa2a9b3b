// The readers behind import: each turns a file of one kind into records,
// handed over one at a time as they are read, so that memory stays within
// the largest record whatever the size of the file.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <ctime>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/secret.h"
#include "store/layout.h"
#include "store/store.h"
#include "tools/csv.h"

// Longest value an import file may give; longer ones fail their record.
inline constexpr std::size_t kMaxImportValue = kMaxCsvCell;
// Most bytes one record may take in an import file, a CSV row or a JSON
// object (and the most a JSON document may hold outside its records).
inline constexpr std::size_t kMaxImportRecord = kMaxCsvRow;

// One record as the file gives it, before it is stored.
// Its values are those of the inherited Record, per field of kFields.
struct ImportRecord : Record {
  std::string where;                          // "line 4" or "record 2"
  std::vector<std::string> notes;             // listed before its outcome
  std::string failed;                         // not empty: not stored, why
  std::string skipped;                        // not empty: left out on purpose, why
};

using RecordSink = std::function<void(ImportRecord&)>;

// How many columns or keys no field takes are named in the report, and
// how many more are counted; each named one is cut to kUnplacedNameBytes.
inline constexpr std::size_t kListedUnplaced = 8;
inline constexpr std::size_t kCountedUnplaced = std::size_t{1} << 16;
inline constexpr std::size_t kUnplacedNameBytes = 64;

// What a reader tells of the file as a whole.
struct ImportFile {
  std::vector<std::string> unplaced;  // the first columns or keys no field takes, as first seen
  std::unordered_set<std::uint64_t> unplaced_seen;  // digests of all such names, to count them
  std::string refused;                // not empty: the rest of the file is not read, why
  int read_errno = 0;                 // not 0: reading failed with it
};

// What import reads: a regular file, read from its start as often as a
// reader needs, or a pipe, read once from end to end.
struct ImportInput {
  int fd = -1;
  bool rereadable = true;
  Secret head;  // of a pipe: bytes read ahead to tell its kind, handed over first
};

// Reads up to size bytes of input into buffer, those read ahead first:
// 0 at the end, -1 with errno set when reading failed.
ssize_t ReadInput(ImportInput& input, char* buffer, std::size_t size);

// Notes a column or key no field takes, once, in constant time.
void Unplaced(ImportFile& file, std::string_view name);

// Appends "label: value" (or value alone when label is empty) as a line of
// the record's comment.
void AddCommentLine(ImportRecord& record, std::string_view label, std::string_view value);

// Stamps the record with the time text gives, read by read into the
// store's local time; false, leaving it as it was, when it does not read.
bool TakeTime(ImportRecord& record, std::string_view text,
              bool (*read)(std::string_view, timespec&));

// Notes that the column or key `key` holds no time import reads, so that
// the record is stamped with the time of import.
void NoTime(ImportRecord& record, std::string_view key);

// Our own CSV export, or that of KeePassXC, Bitwarden, Chrome or Firefox,
// told apart by its header row; input is read to its end.
void ReadCsvExport(ImportInput& input, const RecordSink& sink, ImportFile& file);

// Our own JSON export (an array of objects) or Bitwarden's unencrypted
// JSON export. A file is read twice: once to check the whole document, so
// that a malformed one imports nothing, then to hand over its records. A
// pipe is read once: the records before a fault are handed over.
void ReadJsonExport(ImportInput& input, const RecordSink& sink, ImportFile& file);
