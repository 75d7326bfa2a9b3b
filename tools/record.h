// What the commands on one record tell the user about the record they
// name: why a look-up found none, and whether a name may be given.
#pragma once

#include <string>
#include <string_view>

#include "store/record.h"

// The label of field `field` on the card, as messages name it: "password",
// "login/user".
std::string FieldLabel(std::string_view field);

// Prints the refusal for a look-up that found no record named `name`, on
// standard error: `no record named "NAME"` (with names that come close,
// where that costs little), or that the key does not read it. Returns
// kExitFailed.
int ReportLookup(const Found& found, std::string_view name);

// Prints the refusal to write the record `name` whose slot folder `slot`
// holds a record of another name. Returns kExitFailed.
int ReportOtherName(std::string_view name, std::string_view slot);

// Prints the refusal to write the record `name` whose slot folder `slot`
// holds a rest without a name that the write would not make whole (the
// rest of another write cut short). Returns kExitFailed.
int ReportRest(std::string_view name, std::string_view slot);

// Prints that field `field` of the record `name` does not read under the
// key (rather than showing it empty), naming it by its label. Returns
// kExitFailed.
int ReportUnreadableField(std::string_view field, std::string_view name);

// True when a record may be named `name`: UTF-8, not empty, no space at
// either end (reading a field trims it). Else says so on standard error.
bool NameUsable(std::string_view name);

// A record given by number: "#N" (digits after "#") names the N-th entry
// of the master list as find and kessvald number it now, and is replaced
// by that record's name. A name of that form is a number only when no
// record lies at the slot of the name itself: a record named "#3" is
// reached by "#3" as long as it is there. Any other name is left as it is.
// False, once the reason is on standard error, when there is no entry N
// or its name does not read under the key.
bool ResolveNumber(std::string& name);

// True when `field` is a key of a field the shell may set: a user field
// (rename moves a record, and every save sets the time stamp).
bool Settable(std::string_view field);
