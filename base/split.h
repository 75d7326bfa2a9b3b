// Work over a whole store split between threads. Creating and removing
// files is work the kernel does on the calling thread's core, and a rekey
// or a removal of tens of thousands of files keeps one core busy while the
// disk waits: the folders of a store are independent, so several threads
// make or remove them at once.
#pragma once

#include <cstddef>
#include <functional>

// True when KESSVALD_IO=plain is set: the store's files are then read,
// written and removed by this thread alone, one call at a time and in the
// same order every run (no io_uring, no other threads), which the tests
// that strike a run at its N-th system call rely on.
bool PlainIo();

// Fewer items than this are not worth a thread.
inline constexpr std::size_t kSplitFrom = 256;

// The number of workers SplitWork uses for n items: one for fewer than
// kSplitFrom items or under PlainIo, else one per core, at most four.
unsigned SplitWorkers(std::size_t n);

// Calls work(worker, i) for every i below n on up to SplitWorkers(n)
// workers (worker 0 is the calling thread; a thread that cannot be started
// leaves its share to the others), which take the items in rising order,
// each the next one not taken. Once work returns false for an item, no
// item above it is begun (one begun already runs to its end), and every item
// below it is done: the item returned is the same whatever the threads'
// timing. Returns the lowest item for which work returned false, or n,
// with errno as work left it there. An exception thrown by work fails its
// item and is thrown again here, once every worker has stopped.
std::size_t SplitWork(std::size_t n, const std::function<bool(unsigned worker, std::size_t i)>& work);
