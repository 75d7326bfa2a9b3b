// set: one field of one record from the shell.
#pragma once

#include <string_view>

// Replaces field `field` of the record `name` (a new name makes a new
// record) and stamps it. The value comes from one line of standard input
// when from_stdin or when that is not a terminal; else from a prompt with
// echo off, asked twice for the password.
int SetCommand(std::string_view name, std::string_view field, bool from_stdin);

struct ToolCommand;
// The row of this command in the command table of kessvald-tool.
extern const ToolCommand kSetRow;
