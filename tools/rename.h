// rename: a record moved to another name from the shell.
#pragma once

#include <string_view>

// Moves the record `from` to the name `to`, crash-safe (see MoveRecord);
// refuses when a record is named `to` already.
int RenameCommand(std::string_view from, std::string_view to);

struct ToolCommand;
// The row of this command in the command table of kessvald-tool.
extern const ToolCommand kRenameRow;
