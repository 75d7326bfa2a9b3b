// delete: a record removed by its exact name from the shell.
#pragma once

#include <string_view>

// Removes the record `name`, or the rest without a name that a write cut
// short left in its slot folder, after asking on a terminal unless force;
// refuses without force when standard input is not a terminal.
int DeleteCommand(std::string_view name, bool force);

struct ToolCommand;
// The row of this command in the command table of kessvald-tool.
extern const ToolCommand kDeleteRow;
