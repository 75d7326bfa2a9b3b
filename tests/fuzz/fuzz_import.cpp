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
  ImportFile csv, json;
  ReadCsvExport(fd, check, csv);
  ReadJsonExport(fd, check, json);
  close(fd);
  return 0;
}
