// Views across the records of the slot index, one line per record.
#pragma once

// Records grouped by password under "[password]" headers.
void GetPassList();

// Records grouped by e-mail address under "[address]" headers.
void GetMailList();

// Records ordered by the time of their last update.
void GetTimeList();
