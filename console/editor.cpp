#include "console/editor.h"

#include <string>
#include <string_view>

#include "store/layout.h"
#include "store/record.h"
#include "store/stamp.h"
#include "store/store.h"
#include "term/io.h"

namespace {

bool IsStopWord(std::string_view name) {
  return name == "stop" || name == "break" || name == "exit";
}

// Answers that keep the stored value.
bool Keeps(const Secret& answer) { return answer.empty() || answer == "-"; }

// Stores the name, unless the slot holds a name file that does not read
// back as this name under gKey: a record kept under another key, which the
// answers would leave half under each key.
SaveStatus SaveName(const Secret& name) {
  const Found found = FindRecord(name);
  switch (found.holds) {
    case SlotHolds::kUnreadable:
    case SlotHolds::kOtherName:
      return SaveStatus::kKeyError;
    case SlotHolds::kReadError:
      return {SaveStatus::kFsError, found.error};
    case SlotHolds::kNothing:
    case SlotHolds::kThisName:
    case SlotHolds::kNameless:
      break;
  }
  return SavePswd(name, "name", name);
}

// True when the value was saved; else prints the failure.
bool ReportSave(SaveStatus status) {
  if (Saved(status)) return true;
  Print("Record saving error [" + std::string(SaveErrorTag(status)) + "].");
  return false;
}

}  // namespace

bool EditDialog() {
  Print(gLine);
  Print("New/update record");
  Print(gLine);
  Secret name;
  switch (Ask(FieldOf("name").label, name)) {
    case Input::kEnd:
      return false;
    case Input::kInvalid:
    case Input::kInterrupted:
      return true;
    case Input::kLine:
      break;
  }
  // Without a name the answers would make a record that no name reaches.
  if (Keeps(name)) return true;
  if (!ReportSave(SaveName(name))) return !IsStopWord(name);
  if (IsStopWord(name)) return false;

  const std::string slot = mdfive(name);
  Secret answer;
  for (const Field& field : kFields) {
    if (!IsUserField(field.key)) continue;
    Secret prompt("[");
    prompt.append(GetInfo(slot, field.key)).append("] ").append(field.label);
    const Input got = Ask(prompt, answer);
    Wipe(prompt);
    if (got == Input::kEnd) return false;
    if (got == Input::kInterrupted) return true;
    if (got == Input::kLine && !Keeps(answer) && !ReportSave(SavePswd(name, field.key, answer)))
      return true;
  }

  if (!ReportSave(StampRecord(name))) return true;
  Print(gLine);
  Print("Record added/updated.");
  Print("");
  return true;
}
