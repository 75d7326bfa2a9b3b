// Where kessvald-tool takes its key from, and which keys it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/harness.h"
#include "tests/store_fixture.h"

namespace fs = std::filesystem;

namespace {

// Two valid keys of eight ASCII bytes each.
constexpr std::string_view kA = "keyAAAA1", kB = "keyBBBB2";

TEST(ToolKeys, RefusesKeysThatAreNotEightBytesOfUtf8) {
  TempDir dir;
  // Five bytes, ten bytes, eight bytes that are not valid UTF-8, and nine bytes: each is refused
  // with status 2 and the message on standard error only.
  for (std::string key : {"short", "toolongkey", "\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8", "k\xc3\xa9y12345"}) {
    const Outcome o = RunTool(dir.path(), "", WithKeys(key, {}, {"check"}));
    EXPECT_EQ(o.err, "Key must be exactly 8 bytes in UTF-8.\n") << key;
    EXPECT_EQ(o.status, 2) << key;
  }
  // Eight bytes, one of them a two-byte character: the store reads under it.
  const std::string key = "k\xc3\xa9y1234";
  SaveRecord(dir.path(), key, "Alpha", {{"name", "Alpha"}});
  const Outcome o = RunTool(dir.path(), "", WithKeys(key, {}, {"export"}));
  // Export writes JSON indented by two spaces, with the slot, which is mdfive of the name, before
  // the name.
  EXPECT_EQ(o.out, Lines({"[", "  {", "    \"slot\": \"" + mdfive("Alpha") + "\",",
                          "    \"name\": \"Alpha\"", "  }", "]"}));
  EXPECT_EQ(o.status, 0);
}

TEST(ToolKeys, WithoutKessvaldKeyAndNoTerminalTheDefaultSettingIsUsed) {
  TempDir dir;
  SaveRecord(dir.path(), kB, "Alpha", {{"name", "Alpha"}});
  // A bare RunOptions leaves out WithKeys, and standard input is a pipe rather than a terminal, so
  // its text is not taken as the key and the default setting is.
  RunOptions o;
  o.args = {"check"};
  o.env = {{"KESSVALD_DEFAULT_KEY", std::string(kB)}};
  const Outcome ok = RunTool(dir.path(), "ignored\n", o);
  EXPECT_EQ(ok.out, "Records: 1, fields read: 1, fields unreadable: 0.\n");
  EXPECT_EQ(ok.status, 0);
  // KESSVALD_KEY comes first.
  o.env = {{"KESSVALD_DEFAULT_KEY", std::string(kA)}, {"KESSVALD_KEY", std::string(kB)}};
  EXPECT_EQ(RunTool(dir.path(), "", o).out, "Records: 1, fields read: 1, fields unreadable: 0.\n");
  // The default setting has its own rule, eight ASCII characters, and a bad one ends the run with
  // status 2.
  o.env = {{"KESSVALD_DEFAULT_KEY", "too long default"}};
  const Outcome bad = RunTool(dir.path(), "", o);
  EXPECT_EQ(bad.err, "Default key setting KESSVALD_DEFAULT_KEY must be 8 ASCII characters.\n");
  EXPECT_EQ(bad.status, 2);
}

}  // namespace
