// find: the records whose name, site, login, e-mail or description holds a
// text, as master-list lines. Letter case is ignored through the C
// library's lower-case mapping under C.UTF-8, which covers ASCII, Latin and
// the other cased scripts one character at a time (no "ß" to "ss").
#pragma once

#include <string>
#include <string_view>

// Prints, in master-list order and numbered as the master list would be
// now, the line of each record that matches text; every record when text
// is empty. With names_only, the names alone, one a line, for completion.
// 0 when a record matched, 1 when none did or the store cannot be read.
int FindCommand(std::string_view text, bool names_only);

// Up to three names of records that match text, each in double quotes,
// joined by " or "; empty when none matches.
std::string SuggestNames(std::string_view text);

struct ToolCommand;
// The row of this command in the command table of kessvald-tool.
extern const ToolCommand kFindRow;
