// Writes records 0 to COUNT-1 of version VERSION (tests/bulk_records.h) into
// the store of the working folder under KEY through BulkWriter, committing
// whenever a batch holds BATCH files: the program the batch writer's kill
// test strikes at chosen system calls. Status 0 when every batch went into
// place.
//
// Usage: bulk_writer_driver KEY VERSION COUNT BATCH
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/files.h"
#include "store/bulk.h"
#include "store/cipher.h"
#include "tests/bulk_records.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: bulk_writer_driver KEY VERSION COUNT BATCH\n", stderr);
    return 2;
  }
  const int version = std::atoi(argv[2]), count = std::atoi(argv[3]);
  SetKey(argv[1]);
  if (BaseContur() == StoreState::kFailed) return 1;
  const Fd store(open(std::string(kStoreFolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  BulkWriter writer(store.fd, std::strtoul(argv[4], nullptr, 10));
  for (int i = 0; i < count; ++i) {
    std::array<Secret, kFields.size()> values;
    const auto given = BulkValues(version, i);
    for (std::size_t f = 0; f < kFields.size(); ++f)
      values[f].assign(given[f].data(), given[f].size());
    if (writer.AddRecord(given[FieldIndex("name")], values) != SaveStatus::kOk) return 1;
    if (writer.Full() && writer.Commit() != SaveStatus::kOk) return 1;
  }
  return writer.Commit() == SaveStatus::kOk ? 0 : 1;
}
