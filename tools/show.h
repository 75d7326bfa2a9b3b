// show: one record's fields, read through the digest of its name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// With no fields: prints the record's card body, its password as
// "********" unless show_password. With fields (keys of the field table):
// their values alone, one a line, in the order asked, or none when one of
// them does not read under the key. 1 when there is no record of that exact
// name, or the key does not read it or an asked field.
int ShowCommand(std::string_view name, const std::vector<std::string>& fields,
                bool show_password);

struct ToolCommand;
// The row of this command in the command table of kessvald-tool.
extern const ToolCommand kShowRow;
