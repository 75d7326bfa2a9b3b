// Running the git program for sync: by an argument vector, never through a
// shell, with the user's own environment, so that configuration, SSH keys
// and credential helpers work as for any git command.
#pragma once

#include <string>
#include <vector>

// Runs git with args (without the program's name). Its standard output is
// read into out when given (else it goes to ours), its standard input is
// the file `input` when given (else /dev/null), its errors go to our
// standard error. Returns its exit status, or -1 (errno set) when it could
// not be started or did not end normally.
int RunGit(const std::vector<std::string>& args, std::string* out = nullptr,
           const std::string& input = {});
