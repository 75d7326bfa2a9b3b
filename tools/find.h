// find: the records whose name, site, login, e-mail or description holds a
// text, letter case ignored (tools/match.h), as master-list lines.
#pragma once

#include <string_view>

// Prints, in master-list order and numbered as the master list would be
// now, the line of each record that matches text; every record when text
// is empty. With names_only, the names alone, one a line, for completion.
// 0 when a record matched, 1 when none did or the store cannot be read.
int FindCommand(std::string_view text, bool names_only);

struct ToolCommand;
// The row of this command in the command table of kessvald-tool.
extern const ToolCommand kFindRow;
