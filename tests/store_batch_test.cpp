// The batched field reader against the values the store was given, on the
// ring where io_uring can be set up and on the plain path, over a store
// holding every kind of thing a hostile folder may hold.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <liburing.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "store/batch.h"
#include "store/cipher.h"
#include "store/layout.h"
#include "store/store.h"
#include "tests/harness.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKey = "batchkey";

std::string Encrypted(std::string_view value) {
  std::string out;
  Cipher(kKey).Encrypt(value, out);
  return out;
}

// Why this process cannot run a ring the batched reader needs, or "" when
// it can.
std::string RingRefused() {
  io_uring ring;
  if (const int r = io_uring_queue_init(8, &ring, 0); r != 0)
    return std::string("io_uring_queue_init: ") + std::strerror(-r);
  io_uring_probe* probe = io_uring_get_probe_ring(&ring);
  const bool usable = probe != nullptr && io_uring_opcode_supported(probe, IORING_OP_OPENAT) &&
                      io_uring_opcode_supported(probe, IORING_OP_READ) &&
                      io_uring_opcode_supported(probe, IORING_OP_CLOSE);
  io_uring_free_probe(probe);
  io_uring_queue_exit(&ring);
  return usable ? "" : "io_uring lacks openat, read or close";
}

// Each field's value by slot and field key; a field not here reads as "".
using Written = std::map<std::string, std::map<std::string, std::string>>;

// The store of a test folder, the working directory while it lives: more
// records than the reader keeps in flight, then slots whose files are not
// what they should be. `written_` holds what each field must read as.
class BatchStore : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (GetParam() == nullptr) {
      unsetenv("KESSVALD_IO");
      if (const std::string refused = RingRefused(); !refused.empty())
        GTEST_SKIP() << "the batched reader runs on the plain path here: " << refused;
    } else {
      setenv("KESSVALD_IO", GetParam(), 1);
    }
    SetKey(kKey);
    ASSERT_NE(BaseContur(), StoreState::kFailed);
    for (int i = 0; i < 150; ++i) {
      const std::string name = "Record " + std::to_string(i);
      ASSERT_EQ(SavePswd(name, "name", "  " + name + " "), SaveStatus::kOk);
      written_[mdfive(name)]["name"] = name;
      // Every third field missing, so that slots finish in a different order.
      for (std::size_t f = 1; f < kFields.size(); ++f) {
        if ((i + static_cast<int>(f)) % 3 == 0) continue;
        const std::string value = std::string(kFields[f].key) + std::to_string(i);
        ASSERT_EQ(SavePswd(name, kFields[f].key, value), SaveStatus::kOk);
        written_[mdfive(name)][std::string(kFields[f].key)] = value;
      }
    }
    const fs::path bin = dir_.path() / "bin";
    const auto slot = [&](const std::string& s) {
      fs::create_directory(bin / s);
      return bin / s / s;
    };
    // Links to a field file, relative, chained and absolute, read as it.
    const fs::path linked = slot("linked");
    WriteFile(linked.string() + ".pbs", Encrypted("the site"));
    fs::create_symlink("linked.pbs", linked.string() + ".pbn");
    fs::create_symlink("linked.pbn", linked.string() + ".pbl");
    fs::create_symlink(linked.string() + ".pbs", linked.string() + ".pbe");  // absolute
    for (const char* field : {"site", "name", "login", "email"}) written_["linked"][field] = "the site";
    const fs::path loop = slot("loop");
    fs::create_symlink("loop.pbn", loop.string() + ".pbn");
    fs::create_symlink("loop.pbs", loop.string() + ".pbl");
    fs::create_symlink("loop.pbl", loop.string() + ".pbs");
    ASSERT_EQ(mkfifo((slot("fifo").string() + ".pbn").c_str(), 0600), 0);
    const fs::path odd = slot("odd");
    WriteFile(odd.string() + ".pbn", Encrypted("odd name").substr(0, 7));
    WriteFile(odd.string() + ".pbs", Encrypted("odd site") + "x");
    WriteFile(odd.string() + ".pbl", "");
    WriteFile(odd.string() + ".pbe", std::string(16, '\xff'));  // not UTF-8 once decrypted
    const fs::path huge = slot("huge");
    WriteFile(huge.string() + ".pbn", "");
    fs::resize_file(huge.string() + ".pbn", kMaxFieldFile + 8);
    WriteFile(huge.string() + ".pbs", "");
    fs::resize_file(huge.string() + ".pbs", std::uintmax_t{1} << 40);
    // Larger than the reader holds in flight, within the limit: read alone.
    WriteFile(huge.string() + ".pbl", Encrypted(std::string(300000, 'L')));
    written_["huge"]["login"] = std::string(300000, 'L');
    fs::create_directory(slot("folders").string() + ".pbn");
    fs::create_directory(slot("folders").string() + ".pbs");
    slot("empty");
    WriteFile(bin / "plainfile", Encrypted("not a slot"));
    fs::create_symlink("nowhere", bin / "dangling");
    fs::create_symlink("dangling2", bin / "dangling2");
  }
  void TearDown() override {
    SetKey("");
    unsetenv("KESSVALD_IO");
  }

  // Reads `fields` of every slot through ReadFields and compares each value
  // with what was written, and the order in which the slots arrive; the
  // walk must run on the ring unless KESSVALD_IO=plain is set.
  void ExpectAsWritten(const std::vector<const Field*>& fields) {
    std::vector<std::string> slots;
    ASSERT_TRUE(EnumerateSlots(slots));
    std::size_t next = 0, records = 0;
    const bool on_ring = ReadFields(slots, fields, [&](std::size_t i, std::span<Secret> values) {
      ASSERT_EQ(i, next++);
      ASSERT_EQ(values.size(), fields.size());
      const auto found = written_.find(slots[i]);
      records += found != written_.end();
      for (std::size_t j = 0; j < fields.size(); ++j) {
        std::string expected;
        if (found != written_.end()) {
          const auto value = found->second.find(std::string(fields[j]->key));
          if (value != found->second.end()) expected = value->second;
        }
        EXPECT_TRUE(std::string_view(values[j]) == expected)
            << slots[i] << fields[j]->ext << ": \"" << std::string_view(values[j]).substr(0, 40)
            << "\", written \"" << expected.substr(0, 40) << "\"";
      }
    });
    EXPECT_EQ(next, slots.size());
    EXPECT_EQ(records, written_.size());
    EXPECT_EQ(on_ring, GetParam() == nullptr);
  }

  TempDir dir_{FastTempParent()};
  WorkIn work_{dir_.path()};
  Written written_;
};

TEST_P(BatchStore, EveryFieldReadsAsWritten) {
  std::vector<const Field*> all;
  for (const Field& f : kFields) all.push_back(&f);
  ExpectAsWritten(all);
}

TEST_P(BatchStore, FieldsComeInTheOrderAsked) {
  ExpectAsWritten({FindField("time"), FindField("name")});
  ExpectAsWritten({FindField("login")});
}

std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

// The ring closes the files it reads, after the walk has handed on the last
// slot: a console session walks the store again and again.
TEST_P(BatchStore, EveryFileIsClosedWhenTheWalkReturns) {
  std::vector<std::string> slots;
  ASSERT_TRUE(EnumerateSlots(slots));
  std::vector<const Field*> all;
  for (const Field& f : kFields) all.push_back(&f);
  const std::size_t before = OpenDescriptors();
  for (int walk = 0; walk < 3; ++walk)
    EXPECT_EQ(ReadFields(slots, all, [](std::size_t, std::span<Secret>) {}), GetParam() == nullptr);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_P(BatchStore, NoSlotsCallsNothing) {
  bool called = false;
  const Field* name[] = {FindField("name")};
  EXPECT_FALSE(ReadFields({}, name, [&](std::size_t, std::span<Secret>) { called = true; }));
  EXPECT_FALSE(called);
}

INSTANTIATE_TEST_SUITE_P(Paths, BatchStore, ::testing::Values(nullptr, "plain"),
                         [](const auto& info) {
                           return std::string(info.param == nullptr ? "Batched" : "Plain");
                         });

// The folder reader takes a file only when it reads whole at its listed
// size; every other case is left to the caller's file-by-file read, and no
// descriptor is left open.
TEST(FolderReader, ReadsOnlyFilesWholeAtTheirListedSize) {
  if (const std::string refused = RingRefused(); !refused.empty())
    GTEST_SKIP() << "no ring here: " << refused;
  unsetenv("KESSVALD_IO");
  TempDir dir;
  const std::string ten(10, 'x'), big(70 << 10, 'b');
  std::ofstream(dir.path() / "whole") << ten;
  std::ofstream(dir.path() / "grown") << ten << "yy";
  std::ofstream(dir.path() / "shrunk") << "12345678";
  std::ofstream(dir.path() / "empty");
  std::ofstream(dir.path() / "big") << big;
  fs::create_symlink("whole", dir.path() / "link");
  ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string name;
    std::size_t size;
    bool read;
  } const cases[] = {
      {"whole", 10, true},   {"link", 10, true},    {"grown", 10, false}, {"shrunk", 10, false},
      {"missing", 10, false}, {"empty", 0, false},  {"fifo", 0, false},   {"fifo", 4, false},
      {"big", big.size(), false},
  };
  std::vector<FolderReader::File> files;
  for (const Case& c : cases) files.push_back({&c.name, c.size, {}, true});
  const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const std::size_t before = OpenDescriptors();
  for (const char* io : {static_cast<const char*>(nullptr), "plain"}) {
    if (io != nullptr) setenv("KESSVALD_IO", io, 1);
    FolderReader reader;
    reader.Read(folder, files);
    for (std::size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(cases[i].name + (io != nullptr ? " plain" : ""));
      EXPECT_EQ(files[i].read, cases[i].read && io == nullptr);
      if (files[i].read) {
        EXPECT_EQ(std::string(files[i].bytes), ten);
      }
    }
  }
  unsetenv("KESSVALD_IO");
  EXPECT_EQ(OpenDescriptors(), before);
  close(folder);
}

}  // namespace
