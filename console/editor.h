// The record editor behind "new" and "edit": asks for a name, then for each
// field while showing its stored value, and stamps the record with the time.
#pragma once

// Runs the dialog once. An empty or "-" name ends it; so does a name whose
// stored name the key does not read back, with nothing stored. False when
// the program must end: a stop word was given as the name ("stop", "break",
// "exit"), or input ended.
bool EditDialog();
