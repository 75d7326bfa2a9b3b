// set: one field of one record from the shell.
#pragma once

#include <string_view>

// What set takes in place of a field key to store a TOTP secret in the
// comment.
inline constexpr std::string_view kOtpField = "otp";

// Replaces field `field` of the record `name` (a new name makes a new
// record) and stamps it. The value is the whole of standard input when that
// is not a terminal, but for the line end of its last line: several lines
// for the comment, one for any other field. On a terminal it is one line,
// read with echo off: with from_stdin as it comes, else at a prompt, asked
// twice for the password. A value with white space at its ends, which the
// store would read back trimmed, is refused, or trimmed with trim. With
// kOtpField, a TOTP secret or URI, checked, replaces the first secret line
// of the comment (or is added to it).
int SetCommand(std::string_view name, std::string_view field, bool from_stdin, bool trim);

struct ToolCommand;
// The row of this command in the command table of kessvald-tool.
extern const ToolCommand kSetRow;
