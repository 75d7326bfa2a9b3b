// Crash safety: a piped editing session that makes and then updates three
// records is killed with SIGKILL at its write-type system calls. After each
// kill every field file must hold a whole ciphertext of the value of the
// record's last finished dialog or of the dialog under way, no finished
// update may be lost, and the store folder holds only the records; a re-run
// of the session then ends with every record whole and listed by its name.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "base/text.h"
#include "store/cipher.h"
#include "store/layout.h"
#include "store/store.h"
#include "tests/harness.h"
#include "tests/kill_loop.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 3;
// The first dialogs make the records, the next ones update them.
constexpr int kDialogs = 2 * kRecords;
#ifdef KESSVALD_SANITIZED
constexpr long kKillStride = 17;
#else
constexpr long kKillStride = 5;
#endif
constexpr const char* kKey = "crash-k1";
const std::array<std::string_view, 7> kAsked{"pswd", "site", "login", "phone",
                                             "email", "comment", "desc"};

std::string RecordName(int r) { return "record " + std::to_string(r); }

// The value dialog `d` gives to `field`; lengths vary so that a torn or
// mixed write cannot pass for a whole one.
std::string Value(int d, std::string_view field) {
  return std::string(field) + "/" + std::to_string(d) + "/" +
         std::string(static_cast<std::size_t>((d * 5 + field.size()) % 29), 'v');
}

int RecordOf(int d) { return d % kRecords; }

std::string Script() {
  std::string in;
  for (int d = 0; d < kDialogs; ++d) {
    in += "new\n" + RecordName(RecordOf(d)) + "\n";
    for (std::string_view f : kAsked) in += Value(d, f) + "\n";
  }
  return in + "exit\n";
}

// What a field holds, decrypted and trimmed; `ok` false when the file is
// missing, torn or does not decrypt.
struct Read {
  bool ok = false;
  std::string value;
};

Read ReadField(const fs::path& file) {
  if (!fs::is_regular_file(file)) return {};
  Secret plain;
  if (!DeCoder(Slurp(file), plain)) return {};
  return {true, std::string(TrimSpace(plain))};
}

fs::path FieldFile(const fs::path& dir, int r, std::string_view field) {
  const std::string slot = mdfive(RecordName(r));
  return dir / "bin" / slot / (slot + std::string(FindField(field)->ext));
}

// Each field of each record as the last dialog that touched it (the newest
// before `done`, or -1 for none) or the dialog under way, `done`, left it.
void ExpectOldOrNew(const fs::path& dir, int done) {
  const fs::path bin = dir / "bin";
  std::set<std::string> records, found;
  for (int r = 0; r < kRecords; ++r)
    if (fs::exists(bin / mdfive(RecordName(r)))) records.insert(mdfive(RecordName(r)));
  if (fs::exists(bin)) {
    for (const auto& e : fs::directory_iterator(bin)) found.insert(e.path().filename());
  }
  EXPECT_EQ(found, records) << "only the record folders may stand in the store folder";

  for (int r = 0; r < kRecords; ++r) {
    int newest = -1;
    for (int d = 0; d < done; ++d)
      if (RecordOf(d) == r) newest = d;
    const bool under_way = done < kDialogs && RecordOf(done) == r;
    if (!fs::exists(bin / mdfive(RecordName(r)))) {
      EXPECT_EQ(newest, -1) << RecordName(r) << " vanished";
      continue;
    }
    const fs::path name = FieldFile(dir, r, "name");
    if (fs::exists(name)) {
      EXPECT_EQ(ReadField(name).value, RecordName(r));
    }
    for (std::string_view f : kAsked) {
      const fs::path file = FieldFile(dir, r, f);
      if (!fs::exists(file)) {
        EXPECT_EQ(newest, -1) << file << " vanished";
        continue;
      }
      const Read now = ReadField(file);
      ASSERT_TRUE(now.ok) << file << " is not a whole ciphertext";
      const bool old = newest >= 0 && now.value == Value(newest, f);
      EXPECT_TRUE(old || (under_way && now.value == Value(done, f)))
          << file << " holds \"" << now.value << "\", dialogs finished " << done;
    }
  }
}

// The names a clean run lists, in master-list order.
std::string Listed(const fs::path& dir) {
  const Outcome listed = RunKessvald(dir, "", {.args = {kKey}});
  EXPECT_EQ(listed.status, 0) << listed.err;
  // Each list line is " 000k. <name>, <site> ..."; keep the names only.
  std::string shown;
  const std::string body = listed.out.substr(Banner().size() + 1);
  for (std::size_t p = 0, nl; (nl = body.find('\n', p)) != std::string::npos && nl > p; p = nl + 1) {
    const std::string line = body.substr(p, nl - p);
    shown += line.substr(7, line.find(',') - 7) + "\n";
  }
  return shown;
}

}  // namespace

TEST(CrashSafety, KilledMidSessionKeepsEveryFieldWhole) {
  SetKey(kKey);
  TempDir root(FastTempParent());
  const fs::path work = root.path() / "work";
  std::string names;
  for (int r = 0; r < kRecords; ++r) names += RecordName(r) + "\n";

  KillLoop(
      {Session::KessvaldBinary(), {.args = {kKey}}, Script()}, kKillStride,
      [&] {
        fs::remove_all(work);
        fs::create_directory(work);
        return work;
      },
      [&](const fs::path& dir, const Outcome& killed) {
        EXPECT_EQ(killed.out.find("Record saving error"), std::string::npos) << killed.out;
        // Output is flushed before every prompt: each "Record added/updated."
        // seen here is a dialog the program had finished.
        int done = 0;
        for (std::size_t p = 0; (p = killed.out.find("Record added/updated.", p)) != std::string::npos; ++p)
          ++done;
        ExpectOldOrNew(dir, done);

        // The session run again to its end leaves every record whole.
        const Outcome again = RunKessvald(dir, Script(), {.args = {kKey}});
        EXPECT_EQ(again.status, 0) << again.err;
        for (int r = 0; r < kRecords; ++r)
          for (std::string_view f : kAsked)
            EXPECT_EQ(ReadField(FieldFile(dir, r, f)).value, Value(kRecords + r, f));
        EXPECT_EQ(Listed(dir), names);
      });
  SetKey("");
}
