// Look-ups in a breach list file: found with its count, absent before,
// between and after the lines, and files that are malformed or not sorted
// refused with the place of the fault.
#include "tools/breach.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

// A hash made of one repeated digit, then i in hex at the end.
std::string H(char c, unsigned i = 0) {
  char tail[9];
  std::snprintf(tail, sizeof tail, "%08X", i);
  return std::string(32, c) + tail;
}

class BreachFile : public testing::Test {
 protected:
  // Writes text as the list and opens it; false with why when refused.
  bool Open(const std::string& text) {
    WriteFile(path_, text);
    list_.emplace();
    return OpenBreachList(path_.string(), *list_, why_);
  }
  Breach Find(const std::string& hash) {
    count_ = 99;
    return FindBreached(*list_, hash, count_, why_);
  }

  TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "list.txt";
  std::optional<BreachList> list_;
  std::string why_;
  std::uint64_t count_ = 0;
};

TEST_F(BreachFile, FindsEachLineWithItsCountAndNothingBetween) {
  for (const std::string ending : {"\n", "\r\n"}) {
    const std::string text = H('1') + ":5" + ending + H('3') + ending + H('5') + ":123" + ending +
                             H('7') + ":1";  // no line feed at the end
    ASSERT_TRUE(Open(text)) << why_;
    EXPECT_EQ(Find(H('1')), Breach::kFound);
    EXPECT_EQ(count_, 5u);
    EXPECT_EQ(Find(H('3')), Breach::kFound);
    EXPECT_EQ(count_, 0u);
    EXPECT_EQ(Find(H('5')), Breach::kFound);
    EXPECT_EQ(count_, 123u);
    EXPECT_EQ(Find(H('7')), Breach::kFound);
    EXPECT_EQ(count_, 1u);
    for (char c : {'0', '2', '4', '6', '8', 'F'}) EXPECT_EQ(Find(H(c)), Breach::kAbsent) << c;
  }
}

// Many lines, so that the search runs over more than one read: every line
// is found and every hash between two lines is not.
TEST_F(BreachFile, SearchesALargeFileByPieces) {
  std::mt19937_64 rng(7);
  std::vector<std::string> hashes;
  for (int i = 0; i < 40000; ++i) {
    char h[41];
    std::snprintf(h, sizeof h, "%016llX%016llX%08X", static_cast<unsigned long long>(rng()),
                  static_cast<unsigned long long>(rng()), static_cast<unsigned>(rng()));
    hashes.emplace_back(h);
  }
  std::sort(hashes.begin(), hashes.end());
  std::string text;
  for (std::size_t i = 0; i < hashes.size(); ++i)
    text += hashes[i] + ":" + std::to_string(i) + "\n";
  ASSERT_TRUE(Open(text)) << why_;
  for (std::size_t i = 0; i < hashes.size(); i += 7) {
    ASSERT_EQ(Find(hashes[i]), Breach::kFound) << hashes[i] << " " << why_;
    EXPECT_EQ(count_, i);
    std::string near = hashes[i];
    near.back() = near.back() == '0' ? '1' : '0';
    if (!std::binary_search(hashes.begin(), hashes.end(), near)) {
      EXPECT_EQ(Find(near), Breach::kAbsent) << near;
    }
  }
  EXPECT_EQ(Find(std::string(40, '0')), Breach::kAbsent);
  EXPECT_EQ(Find(std::string(40, 'F')), Breach::kAbsent);

  // All at once, in step: the same answers.
  std::vector<std::string> asked;
  std::vector<Breach> expected;
  for (std::size_t i = 0; i < hashes.size(); i += 97) {
    asked.push_back(hashes[i]);
    expected.push_back(Breach::kFound);
    std::string near = hashes[i];
    near.back() = near.back() == '0' ? '1' : '0';
    asked.push_back(near);
    expected.push_back(std::binary_search(hashes.begin(), hashes.end(), near) ? Breach::kFound
                                                                             : Breach::kAbsent);
  }
  std::vector<Breach> found;
  std::vector<std::uint64_t> counts;
  ASSERT_TRUE(FindAllBreached(*list_, asked, found, counts, why_)) << why_;
  EXPECT_EQ(found, expected);
  for (std::size_t k = 0; k < asked.size(); k += 2) EXPECT_EQ(counts[k], k / 2 * 97);
}

// Lines out of order that a search meets are reported with their place.
TEST_F(BreachFile, RefusesAnUnsortedFileWhereTheSearchMeetsIt) {
  std::string text;
  for (unsigned i = 0; i < 2000; ++i) text += H('5', i * 2) + ":1\n";
  // A line far below its neighbours in the middle of the file.
  const std::size_t middle = text.size() / 2 / 43 * 43;
  text.replace(middle, 40, H('1'));
  ASSERT_TRUE(Open(text)) << why_;
  EXPECT_EQ(Find(H('5', 2000)), Breach::kRefused);
  EXPECT_NE(why_.find("not sorted"), std::string::npos) << why_;
  EXPECT_NE(why_.find("at byte " + std::to_string(middle)), std::string::npos) << why_;
  std::vector<Breach> found;
  std::vector<std::uint64_t> counts;
  why_.clear();
  EXPECT_FALSE(FindAllBreached(*list_, {H('5', 0), H('5', 2000), H('5', 3000)}, found, counts, why_));
  EXPECT_NE(why_.find("not sorted"), std::string::npos) << why_;
}

TEST_F(BreachFile, RefusesWhatIsNotABreachList) {
  const struct {
    const char* what;
    std::string text;
    bool opens;
    const char* why;
  } cases[] = {
      {"empty", "", false, "empty"},
      {"lower case", std::string(40, 'a') + "\n", false, "upper-case SHA-1"},
      {"a short hash", std::string(39, 'A') + "\n", false, "upper-case SHA-1"},
      {"a count that is no number", H('1') + ":12x\n", false, "upper-case SHA-1"},
      {"no colon before the count", H('1') + " 12\n", false, "upper-case SHA-1"},
      {"one endless line", std::string(1 << 20, 'A'), false, "upper-case SHA-1"},
      {"a bad line further on", H('1') + "\n" + std::string(20000, 'x') + "\n" + H('9') + "\n",
       true, ""},
  };
  for (const auto& c : cases) {
    why_.clear();
    EXPECT_EQ(Open(c.text), c.opens) << c.what;
    EXPECT_NE(why_.find(c.why), std::string::npos) << c.what << ": " << why_;
    if (c.opens) {
      EXPECT_EQ(Find(H('5')), Breach::kRefused) << c.what;
      EXPECT_FALSE(why_.empty()) << c.what;
    }
  }
}

TEST_F(BreachFile, RefusesAFolderOrNothing) {
  BreachList list;
  EXPECT_FALSE(OpenBreachList(dir_.path().string(), list, why_));
  EXPECT_EQ(why_, "not a regular file");
  BreachList none;
  EXPECT_FALSE(OpenBreachList((dir_.path() / "none").string(), none, why_));
  EXPECT_EQ(why_, "cannot open it: No such file or directory");
}

}  // namespace
