// audit: every record read once and weighed, its password never shown:
// reused, weak, empty, equal to the name or login, old, and with
// --breached found in an offline breach list.
#pragma once

#include <string>

struct AuditOptions {
  unsigned older_than = 365;     // days since the time stamp
  std::string format = "text";   // or json
  std::string breached;          // a breach list to look every password up in
};

// Lists each record with a finding, in master-list order, then a summary
// line counting each finding; or one JSON document of both. 1 when
// anything was found, the store cannot be read or the breach list is
// refused.
int AuditCommand(const AuditOptions& o);

struct ToolCommand;
// The row of this command in the command table of kessvald-tool.
extern const ToolCommand kAuditRow;
