// clip: one field on the clipboard, cleared after a while. wl-copy under
// Wayland, else xclip or xsel under X, else inside tmux its buffer
// "kessvald" (deleted when the time is up), else the terminal's OSC 52
// sequence.
// The value reaches those programs through a pipe, never their command line
// or environment.
#pragma once

#include <string_view>

#include "base/secret.h"

// The longest wait before the clipboard is cleared: a day.
inline constexpr unsigned kMaxClipSeconds = 86400;

// Copies field `field` of the record `name` to the clipboard, then leaves a
// detached child that clears it after `seconds` if it still holds that
// value (OSC 52 cannot be read back: it is cleared in any case). The child
// keeps the value alone, locked in memory: no key, no key setting. 1 when
// there is no such record, the field is empty or does not read under the
// key, or no way reaches a clipboard.
int ClipCommand(std::string_view name, std::string_view field, unsigned seconds);

// True when a clipboard can be reached: a clipboard program fits this
// session, or standard output is a terminal for OSC 52. Else says so on
// standard error.
bool ClipboardReady();

// Copies value to the clipboard and leaves the child that clears it, as
// ClipCommand does; "Copied WHAT; clears in N seconds." on standard error.
// 1 when it cannot be copied or the clearer cannot start.
int CopyToClipboard(Secret& value, std::string_view what, unsigned seconds);

// The default of --seconds: KESSVALD_CLIP_TIME, else 45. False, once the
// reason is on standard error, when that is not a number from 1 to kMaxClipSeconds.
bool ClipSeconds(unsigned& seconds);

struct ToolCommand;
// The row of this command in the command table of kessvald-tool.
extern const ToolCommand kClipRow;
