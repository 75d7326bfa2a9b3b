/*
 * Helpers the one-record commands share: the lower-case label of a field, the warnings for a
 * failed look-up or a slot that cannot be written, the #N form of a record name, and checks of
 * field and record names. Each Report function warns and returns kExitFailed, so a command can
 * return its result directly. ResolveNumber counts records in the order SortedSlots gives, from 1,
 * and a record literally named like a number takes precedence over the number.
 */
#include "tools/record.h"

#include <charconv>
#include <cstring>
#include <vector>

#include "base/exit_status.h"
#include "base/text.h"
#include "store/store.h"
#include "tools/match.h"
#include "tools/report.h"

std::string FieldLabel(std::string_view field) {
  std::string_view label = FieldOf(field).label;
  // A label such as "Login: " gives "login"; only ASCII capitals are lowered.
  if (label.ends_with(": ")) label.remove_suffix(2);
  std::string word(label);
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return word;
}

int ReportLookup(const Found& found, std::string_view name) {
  const std::string quoted = Quoted(name);
  // A read error names the file of the slot's name field, with the errno FindRecord kept.
  if (found.holds == SlotHolds::kReadError) {
    Warn("Cannot read " + Escaped(FieldPath(found.slot, FieldOf("name").ext)) + ": " +
         std::strerror(found.error) + ".");
    return kExitFailed;
  }
  if (found.holds == SlotHolds::kUnreadable) {
    Warn("the key does not read the record named " + quoted + "; wrong key?");
    return kExitFailed;
  }
  // Any other state is reported as no record of that name, followed by the close names
  // SuggestNames finds.
  Warn("no record named " + quoted);
  const std::string close = SuggestNames(name);
  if (!close.empty()) Warn("did you mean " + close + "?");
  return kExitFailed;
}

int ReportOtherName(std::string_view name, std::string_view slot) {
  Warn("the folder " + Escaped(SlotPath(slot)) + " of " + Quoted(name) +
       " holds a record of another name; nothing written");
  return kExitFailed;
}

int ReportRest(std::string_view name, std::string_view slot) {
  Warn("the folder " + Escaped(SlotPath(slot)) + " of " + Quoted(name) +
       " holds the rest of a write cut short, without a name; delete " + Quoted(name) +
       " removes it; nothing written");
  return kExitFailed;
}

int ReportUnreadableField(std::string_view field, std::string_view name) {
  Warn("the " + FieldLabel(field) + " of " + Quoted(name) + " does not read under the key");
  return kExitFailed;
}

bool ResolveNumber(std::string& name) {
  // Only "#" followed by something can be a number; "#" alone or any other text is a name already.
  if (name.size() < 2 || name.front() != '#') return true;
  const char* digits = name.data() + 1;
  const char* end = name.data() + name.size();
  std::size_t number = 0;
  const auto [stop, err] = std::from_chars(digits, end, number);
  // Trailing non-digits make it a name; an overflowing number is kept, as err is checked again
  // below once no record of that very name exists.
  if (stop != end || (err != std::errc() && err != std::errc::result_out_of_range)) return true;
  // A record literally named "#5" is found by that name rather than as number 5.
  if (FindRecord(name).holds != SlotHolds::kNothing) return true;
  std::vector<std::string> slots;
  std::vector<Secret> names;
  if (!SortedSlots(slots, names)) {
    ReportStoreUnreadable();
    return false;
  }
  // For example "#0", "#7" in a store of 6 slots, or a number too large for size_t all end here.
  if (err != std::errc() || number == 0 || number > slots.size()) {
    Warn("no record number " + std::string(digits, end) +
         " (find lists the records with their numbers)");
    return false;
  }
  // An empty entry in names marks a slot whose name does not read under the key.
  if (names[number - 1].empty()) {
    Warn("record number " + std::to_string(number) + " has no name that reads under the key");
    return false;
  }
  name.assign(names[number - 1]);
  return true;
}

bool Settable(std::string_view field) { return FindField(field) != nullptr && IsUserField(field); }

bool NameUsable(std::string_view name) {
  // TrimSpace must leave the name unchanged, so space at either end refuses it.
  if (!name.empty() && IsUtf8(name) && TrimSpace(name) == name) return true;
  Warn("a record name is UTF-8 text, not empty, without space at either end");
  return false;
}
