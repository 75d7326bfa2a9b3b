#include "tools/match.h"

#include <locale.h>
#include <unistd.h>
#include <wchar.h>
#include <wctype.h>

#include <algorithm>
#include <iterator>

#include "base/secret.h"
#include "store/layout.h"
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

// Stores of at most this many entries are small enough to search for a
// suggestion whoever asks.
constexpr std::size_t kSmallStore = 1000;

// True when the store folder holds at most kSmallStore entries; counts no
// further than one past it.
bool SmallStore() {
  std::size_t entries = 0;
  VisitSlots([&entries](std::string_view) { return ++entries <= kSmallStore; });
  return entries <= kSmallStore;
}

}  // namespace

bool Matching(std::string_view text,
              const std::function<void(std::size_t, const StoredRecord&)>& match) {
  const Folded needle = Fold(text);
  std::size_t number = 0;
  return WalkRecords([&](const StoredRecord& r) {
    ++number;
    const bool hit = std::any_of(std::begin(kSearched), std::end(kSearched), [&](auto field) {
      return Fold(r.value(field)).find(needle) != Folded::npos;
    });
    if (hit) match(number, r);
  });
}

std::string SuggestNames(std::string_view text) {
  std::string names;
  if (!isatty(STDERR_FILENO) && !SmallStore()) return names;
  int count = 0;
  Matching(text, [&](std::size_t, const StoredRecord& r) {
    if (r.name.empty() || count == 3) return;
    if (count++ > 0) names += " or ";
    names.append(Quoted(r.name));
  });
  return names;
}
