// edit: one record in the user's text editor, for values a line cannot hold.
#pragma once

#include <string_view>

// Opens the record `name` (a new name: an empty one) in $VISUAL, else
// $EDITOR, split into words at spaces and run without a shell, as
// "Label: value" lines with the comment last, as a block of lines after
// "Comment:". The file lives in $XDG_RUNTIME_DIR or else /dev/shm, which
// must be memory file systems (tmpfs, ramfs), with mode 0600; it is
// overwritten and removed afterwards. Saves the fields that changed, then
// the stamp, then the name; nothing when the editor fails, when nothing
// changed or when the edited text cannot be stored as it is (a line that
// is no field, a value with white space at its ends). 0 when saved or
// unchanged, else 1 once the reason is on standard error.
int EditCommand(std::string_view name);

struct ToolCommand;
// The row of this command in the command table of kessvald-tool.
extern const ToolCommand kEditRow;
