// kessvald-tool generate: random passwords from the asked alphabet.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/harness.h"
#include "tests/store_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kA = "keyAAAA1", kB = "keyBBBB2";

TEST(Generate, DrawsFromTheAskedAlphabet) {
  TempDir dir;
  const std::string alnum =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string symbols = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
  const Outcome plain = RunTool(dir.path(), "", WithKeys(kA, {}, {"generate"}));
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(plain.out.size(), 21u);
  EXPECT_EQ(plain.out.find_first_not_of(alnum + symbols), 20u);
  const Outcome again = RunTool(dir.path(), "", WithKeys(kA, {}, {"generate"}));
  EXPECT_NE(again.out, plain.out);

  // 1000 characters use symbols, unless told not to.
  const Outcome longer = RunTool(dir.path(), "", WithKeys(kA, {}, {"generate", "--length", "1000"}));
  EXPECT_EQ(longer.out.size(), 1001u);
  EXPECT_NE(longer.out.find_first_of(symbols), std::string::npos);
  const Outcome no_symbols =
      RunTool(dir.path(), "", WithKeys(kA, {}, {"generate", "--length", "1000", "--no-symbols"}));
  EXPECT_EQ(no_symbols.out.size(), 1001u);
  EXPECT_EQ(no_symbols.out.find_first_not_of(alnum), 1000u);
  EXPECT_FALSE(fs::exists(dir.path() / "bin"));
}

}  // namespace
