// rename: a record moved to another name from the shell.
#pragma once

#include <string_view>

// Moves the record `from` to the name `to`, crash-safe (see MoveRecord);
// refuses when a record is named `to` already or the slot of `to` holds
// anything but what a run of the same move cut short left there. Run
// again after it was cut short, it finishes the move.
int RenameCommand(std::string_view from, std::string_view to);

struct ToolCommand;
// The row of this command in the command table of kessvald-tool.
extern const ToolCommand kRenameRow;
