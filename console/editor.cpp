#include "console/editor.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "console/io.h"
#include "store/layout.h"
#include "store/store.h"

namespace {

// Fields asked after the name, in prompt order.
constexpr std::array<std::string_view, 7> kAsked{"pswd",  "site",    "login", "phone",
                                                 "email", "comment", "desc"};

bool IsStopWord(std::string_view name) {
  return name == "stop" || name == "break" || name == "exit";
}

// Answers that keep the stored value.
bool Keeps(const Secret& answer) { return answer.empty() || answer == "-"; }

// Stores one value; prints the failure and returns false when it is lost.
bool Store(std::string_view name, std::string_view key, std::string_view value) {
  switch (SavePswd(name, key, value)) {
    case SaveStatus::kOk:
      return true;
    case SaveStatus::kKeyError:
      Print("Record saving error [key].");
      return false;
    case SaveStatus::kFsError:
      Print("Record saving error [filesystem].");
      return false;
  }
  return false;
}

}  // namespace

std::string TimeStamp(const timespec& when) {
  tm local{};
  localtime_r(&when.tv_sec, &local);
  char text[64];
  std::size_t len = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  const long micros = when.tv_nsec / 1000;
  if (micros != 0) len += static_cast<std::size_t>(
                         std::snprintf(text + len, sizeof text - len, ".%06ld", micros));
  return std::string(text, len);
}

bool EditDialog() {
  Print(gLine);
  Print("New/update record");
  Print(gLine);
  Secret name;
  switch (Ask(FindField("name")->label, name)) {
    case Input::kEnd:
      return false;
    case Input::kInvalid:
    case Input::kInterrupted:
      return true;
    case Input::kLine:
      break;
  }
  if (!Keeps(name) && !Store(View(name), "name", View(name))) return !IsStopWord(View(name));
  if (IsStopWord(View(name))) return false;

  const std::string slot = mdfive(View(name));
  Secret answer;
  for (std::string_view key : kAsked) {
    Secret prompt("[");
    prompt.append(GetInfo(slot, key)).append("] ").append(FindField(key)->label);
    const Input got = Ask(View(prompt), answer);
    Wipe(prompt);
    if (got == Input::kEnd) return false;
    if (got == Input::kInterrupted) return true;
    if (got == Input::kLine && !Keeps(answer) && !Store(View(name), key, View(answer)))
      return true;
  }

  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (!Store(View(name), "time", TimeStamp(now))) return true;
  Print(gLine);
  Print("Record added/updated.");
  Print("");
  return true;
}
