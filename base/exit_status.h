// The exit statuses of both programs.
#pragma once

enum ExitStatus {
  kExitOk = 0,
  kExitFailed = 1,  // the command found or did something wrong
  kExitUsage = 2,   // bad command line or key setting
};
