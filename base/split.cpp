/*
 * Runs indexed work on the calling thread and up to three more, which claim items from a shared
 * atomic counter in rising order; the lowest failing item, its errno and any exception are
 * gathered once all workers stop.
 */
#include "base/split.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

bool PlainIo() {
  const char* io = std::getenv("KESSVALD_IO");
  return io != nullptr && std::string_view(io) == "plain";
}

unsigned SplitWorkers(std::size_t n) {
  if (n < kSplitFrom || PlainIo()) return 1;
  return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

std::size_t SplitWork(std::size_t n,
                      const std::function<bool(unsigned worker, std::size_t i)>& work) {
  const unsigned workers = SplitWorkers(n);
  std::atomic<std::size_t> next{0}, failed{n};
  std::vector<std::exception_ptr> thrown(workers);
  // The item each worker failed, and errno there.
  std::vector<std::pair<std::size_t, int>> failures(workers, {n, 0});
  const auto run = [&](unsigned worker) {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      // An item below a failure still runs, so every item under the final lowest failure is done.
      if (i >= failed.load()) return;
      bool ok = false;
      try {
        ok = work(worker, i);
      } catch (...) {
        thrown[worker] = std::current_exception();
      }
      if (ok) continue;
      failures[worker] = {i, errno};
      std::size_t seen = failed.load();
      // Lowers failed to i unless a lower item already failed: if items 300 and 280 fail, in
      // either order, it ends at 280.
      while (i < seen && !failed.compare_exchange_weak(seen, i)) {
      }
      return;
    }
  };
  std::vector<std::thread> threads;
  try {
    for (unsigned w = 1; w < workers; ++w) threads.emplace_back(run, w);
  } catch (const std::system_error&) {
    // Without another thread, the ones running take its share.
  }
  run(0);
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& e : thrown)
    if (e) std::rethrow_exception(e);
  for (const auto& [item, error] : failures)
    if (item == failed) errno = error;
  return failed.load();
}
