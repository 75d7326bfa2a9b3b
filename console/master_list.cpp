#include "console/master_list.h"

#include <charconv>

#include "store/batch.h"
#include "store/store.h"
#include "store/views.h"
#include "term/io.h"

std::vector<std::string> gSlotArray;
std::vector<std::size_t> gSlotArrayNum;
std::vector<Secret> gSlotArrayName;

void GetAllLis() {
  gSlotArray.clear();
  gSlotArrayNum.clear();
  gSlotArrayName.clear();
  if (!SortedSlots(gSlotArray, gSlotArrayName)) {
    Print("Store folder error [filesystem].");
    return;
  }
  gSlotArrayNum.reserve(gSlotArray.size());
  for (std::size_t k = 1; k <= gSlotArray.size(); ++k) gSlotArrayNum.push_back(k);

  // The name was read a moment ago; the other values are read now.
  const Field* fields[] = {&FieldOf("site"), &FieldOf("login"), &FieldOf("desc")};
  ReadFields(gSlotArray, fields, [](std::size_t k, std::span<Secret> v) {
    std::string line =
        ListLine(gSlotArrayNum[k], gSlotArrayName[k], v[0], v[1], v[2]);
    Print(line);
    WipeBytes(line.data(), line.size());
  });
}

const std::string* FindNumber(std::string_view text) {
  // Record numbers run 1..n: the texts that match one are plain digits
  // without a leading zero (from_chars takes no sign or space).
  if (text.empty() || text.front() == '0') return nullptr;
  std::size_t number = 0;
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (err != std::errc() || end != text.data() + text.size()) return nullptr;
  if (number == 0 || number > gSlotArray.size()) return nullptr;
  return &gSlotArray[number - 1];
}

std::string Check(std::string_view Str) {
  if (const std::string* slot = FindNumber(Str)) return *slot;
  return mdfive(Str);
}
