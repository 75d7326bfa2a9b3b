// set: one field of one record from the shell.
#pragma once

#include <string_view>

// What set takes in place of a field key to store a TOTP secret in the
// comment.
inline constexpr std::string_view kOtpField = "otp";

// Replaces field `field` of the record `name` (a new name makes a new
// record) and stamps it. The value comes from one line of standard input
// when from_stdin or when that is not a terminal; else from a prompt with
// echo off, asked twice for the password. With kOtpField, a TOTP secret
// or URI, checked, replaces the first secret line of the comment (or is
// added to it).
int SetCommand(std::string_view name, std::string_view field, bool from_stdin);

struct ToolCommand;
// The row of this command in the command table of kessvald-tool.
extern const ToolCommand kSetRow;
