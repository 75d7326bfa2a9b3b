// Where the manual pages are: installed beside the program, or only in the
// source folder, which --help then points to.
#pragma once

#include <string>
#include <string_view>

// The lines --help ends with when the manual page of section 1 named
// `page` ("kessvald") is not installed beside this program: how to read it
// from the source folder. Empty when it is installed. "Installed" means the
// page lies where installing puts it, in the manual folder found from the
// folder of the running program by the same relative path as from the
// install's program folder (../share/man for /usr/bin or /usr/local/bin),
// so a package, a cmake --install under any prefix and a build tree are
// told apart without running man or reading its configuration.
std::string ManualHint(std::string_view page);
