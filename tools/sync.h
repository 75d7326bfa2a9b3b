// sync: keeps the store in step with a git remote. Commits the local
// changes of "bin" (the message holds counts only: names are secret),
// fetches the remote branch, merges it record by record and pushes. The
// merge is computed from git's objects alone and written through the
// store's writers, with a mark in the git folder while it is under way, so
// that a kill at any moment leaves every record whole and the next sync
// completes the work.
#pragma once

#include <string>

// Syncs the store in the working folder with the remote "origin" on the
// current branch; with init_url, first makes the folder a git repository
// with that remote and the attributes that keep git from diffing or
// merging field files.
int SyncCommand(const std::string& init_url);

struct ToolCommand;
// The row of this command in the command table of kessvald-tool.
extern const ToolCommand kSyncRow;
