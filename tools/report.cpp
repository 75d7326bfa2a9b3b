#include "tools/report.h"

#include <cstdio>
#include <string>

#include "store/layout.h"
#include "term/exit_status.h"

void Warn(std::string_view line) {
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

int ReportStoreUnreadable() {
  Warn("Store folder \"" + std::string(kStoreFolder) + "\" cannot be read.");
  return kExitFailed;
}
