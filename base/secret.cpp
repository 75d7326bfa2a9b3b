#include "base/secret.h"

#include <linux/capability.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

void WipeBytes(void* p, std::size_t n) { explicit_bzero(p, n); }

__attribute__((noinline)) void WipeStack() {
  char area[64 * 1024];
  WipeBytes(area, sizeof area);
}

void Wipe(Secret& s) {
  WipeBytes(s.data(), s.capacity());
  s.clear();
}

namespace {

// True when this process may lock any amount of memory.
bool MayLockAll() {
  rlimit limit;
  if (getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY) return true;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  return syscall(SYS_capget, &header, data) == 0 &&
         (data[CAP_TO_INDEX(CAP_IPC_LOCK)].effective & CAP_TO_MASK(CAP_IPC_LOCK)) != 0;
}

}  // namespace

void LockInMemory(const void* p, std::size_t n) { mlock(p, n); }

void ProtectProcess() {
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  // Neither a debugger nor a process of the same user reads this one's
  // memory or environment, and no core is written whatever the limits say.
  prctl(PR_SET_DUMPABLE, 0);
  // Every page, as it is first used, stays out of swap; with a locked-memory
  // limit, only what LockInMemory is given, as far as the limit allows.
  if (MayLockAll()) mlockall(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT);
  umask(077);
  signal(SIGXFSZ, SIG_IGN);
}
