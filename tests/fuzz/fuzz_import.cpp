// import's readers over any file, as CSV and as JSON: every record comes
// with where it is, a record that is not refused has UTF-8 values within
// the value limit, and nothing aborts, whatever the bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "base/text.h"
#include "tools/import_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("import", MFD_CLOEXEC);
  if (fd < 0) abort();
  if (write(fd, data, size) != static_cast<ssize_t>(size)) abort();
  const RecordSink check = [](ImportRecord& r) {
    if (r.where.empty()) abort();
    if (!r.failed.empty()) return;
    for (const Secret& v : r.values)
      if (!IsUtf8(v) || v.size() > 4 * kMaxImportValue) abort();
  };
  // CSV, JSON as a file (checked whole, then read again) and JSON as a
  // pipe (read once), each from the start.
  ImportFile csv, json, piped;
  ImportInput file{fd, true, {}}, pipe{fd, false, {}};
  if (lseek(fd, 0, SEEK_SET) != 0) abort();
  ReadCsvExport(file, check, csv);
  ReadJsonExport(file, check, json);
  if (lseek(fd, 0, SEEK_SET) != 0) abort();
  ReadJsonExport(pipe, check, piped);
  close(fd);
  return 0;
}
