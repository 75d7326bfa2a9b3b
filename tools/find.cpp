#include "tools/find.h"

#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "store/layout.h"
#include "store/secret.h"
#include "store/store.h"
#include "store/views.h"
#include "term/exit_status.h"
#include "term/io.h"
#include "tools/command.h"
#include "tools/report.h"

namespace {

using Folded = std::basic_string<wchar_t, std::char_traits<wchar_t>, WipingAllocator<wchar_t>>;

// s in lower case, character by character. A byte that is not part of a
// UTF-8 character stands for itself.
Folded Fold(std::string_view s) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  const locale_t old = uselocale(utf8 != locale_t{} ? utf8 : LC_GLOBAL_LOCALE);
  Folded out;
  out.reserve(s.size());
  mbstate_t state{};
  for (std::size_t i = 0; i < s.size();) {
    wchar_t c = 0;
    std::size_t n = mbrtowc(&c, s.data() + i, s.size() - i, &state);
    if (n == 0 || n > s.size() - i) {
      c = static_cast<unsigned char>(s[i]);
      n = 1;
      state = mbstate_t{};
    }
    out.push_back(static_cast<wchar_t>(towlower(static_cast<wint_t>(c))));
    i += n;
  }
  uselocale(old);
  return out;
}

constexpr std::string_view kSearched[] = {"name", "site", "login", "email", "desc"};

// Calls match with each record whose searched fields hold text, and its
// master-list number. False when the store cannot be read.
bool Matching(std::string_view text,
              const std::function<void(std::size_t, const StoredRecord&)>& match) {
  const Folded needle = Fold(text);
  std::size_t number = 0;
  return WalkRecords([&](const StoredRecord& r) {
    ++number;
    const bool hit = std::any_of(std::begin(kSearched), std::end(kSearched), [&](auto field) {
      return Fold(r.values[FieldIndex(field)]).find(needle) != Folded::npos;
    });
    if (hit) match(number, r);
  });
}

}  // namespace

int FindCommand(std::string_view text, bool names_only) {
  bool any = false;
  // Every name, for completion: the names alone are read.
  if (names_only && text.empty()) {
    std::vector<std::string> slots;
    std::vector<Secret> names;
    if (!SortedSlots(slots, names)) return ReportStoreUnreadable();
    for (const Secret& name : names) {
      if (name.empty()) continue;
      Print(name);
      any = true;
    }
    return any ? kExitOk : kExitFailed;
  }
  const bool read = Matching(text, [&](std::size_t number, const StoredRecord& r) {
    any = true;
    const auto value = [&](std::string_view field) -> std::string_view {
      return r.values[FieldIndex(field)];
    };
    if (names_only) {
      if (!r.name.empty()) Print(r.name);
      return;
    }
    std::string line = ListLine(number, r.name, value("site"), value("login"), value("desc"));
    Print(line);
    WipeBytes(line.data(), line.size());
  });
  if (!read) return ReportStoreUnreadable();
  return any ? kExitOk : kExitFailed;
}

std::string SuggestNames(std::string_view text) {
  std::string names;
  int count = 0;
  Matching(text, [&](std::size_t, const StoredRecord& r) {
    if (r.name.empty() || count == 3) return;
    if (count++ > 0) names += " or ";
    names.append("\"").append(r.name).append("\"");
  });
  return names;
}

namespace {

struct FindOptions {
  std::string text;
  bool names_only = false;
} find_options;

void AddFindOptions(CLI::App& command) {
  command.add_option("TEXT", find_options.text, "Letter case ignored; none lists every record");
  command.add_flag("--names", find_options.names_only, "Print the names alone, one a line");
}

int RunFind() { return FindCommand(find_options.text, find_options.names_only); }

}  // namespace

const ToolCommand kFindRow{"find", "List the records that hold TEXT, letter case ignored",
                           AddFindOptions, AlwaysOnStore, RunFind};
