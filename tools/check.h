// check: reads every field of every record under the key and reports what
// does not read, so that a user learns whether a key is right and finds
// records left under mixed keys.
#pragma once

// Prints the findings and a summary line. 1 when a field is unreadable or
// the store folder cannot be read, else 0.
int CheckCommand();

struct ToolCommand;
// The row of this command in the command table of kessvald-tool.
extern const ToolCommand kCheckRow;
