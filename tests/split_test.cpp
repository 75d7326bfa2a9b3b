// SplitWork: every item once, and a failure found at the same item whatever
// the threads' timing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/split.h"

namespace {

// KESSVALD_IO as given (nullptr: unset) while it lives.
class IoSetting {
 public:
  explicit IoSetting(const char* value) {
    if (value == nullptr) {
      unsetenv("KESSVALD_IO");
    } else {
      setenv("KESSVALD_IO", value, 1);
    }
  }
  ~IoSetting() { unsetenv("KESSVALD_IO"); }
};

TEST(SplitWorkers, OneBelowTheThresholdOrWithPlainIo) {
  IoSetting unset(nullptr);
  EXPECT_EQ(SplitWorkers(kSplitFrom - 1), 1u);
  const unsigned cores = std::thread::hardware_concurrency();
  EXPECT_EQ(SplitWorkers(kSplitFrom), cores < 1 ? 1u : cores > 4 ? 4u : cores);
  IoSetting plain("plain");
  EXPECT_EQ(SplitWorkers(100000), 1u);
}

// Items failing at random times on several threads: the lowest is
// returned, and every item below it was done exactly once.
TEST(SplitWork, EveryItemOnceAndTheLowestFailure) {
  IoSetting unset(nullptr);
  const struct {
    std::size_t n;
    std::set<std::size_t> failing;
  } cases[] = {
      {10, {}}, {10, {3, 7}}, {5000, {}}, {5000, {4999}}, {5000, {1200, 700, 4000}}, {5000, {0}},
  };
  for (const auto& c : cases) {
    for (std::size_t round = 0; round < 20; ++round) {
      std::vector<std::atomic<int>> done(c.n);
      const std::size_t failed = SplitWork(c.n, [&](unsigned worker, std::size_t i) {
        EXPECT_LT(worker, SplitWorkers(c.n));
        ++done[i];
        // Uneven work, so that the workers overtake one another.
        if (i % 7 == round % 7) std::this_thread::yield();
        return c.failing.count(i) == 0;
      });
      const std::size_t expected = c.failing.empty() ? c.n : *c.failing.begin();
      ASSERT_EQ(failed, expected) << c.n;
      for (std::size_t i = 0; i < expected; ++i) ASSERT_EQ(done[i], 1) << i;
      for (std::size_t i = expected; i < c.n; ++i) ASSERT_LE(done[i], 1) << i;
    }
  }
}

TEST(SplitWork, AnExceptionIsThrownAgainOnceAllHaveStopped) {
  IoSetting unset(nullptr);
  std::atomic<int> running{0};
  EXPECT_THROW(SplitWork(1000,
                         [&](unsigned, std::size_t i) {
                           ++running;
                           if (i == 500) throw std::runtime_error("item 500");
                           --running;
                           return true;
                         }),
               std::runtime_error);
  EXPECT_EQ(running, 1);  // the item that threw, and no worker still at work
}

}  // namespace
