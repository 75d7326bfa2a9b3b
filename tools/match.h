// Matching records against a text, letter case ignored, for find and for
// the names a failed look-up suggests. Case is folded through the C
// library's lower-case mapping under C.UTF-8, which covers ASCII, Latin and
// the other cased scripts one character at a time (no "ß" to "ss").
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "store/store.h"

// Calls match with each record whose name, site, login, e-mail or
// description holds text, and its master-list number. False when the store
// cannot be read.
bool Matching(std::string_view text,
              const std::function<void(std::size_t, const StoredRecord&)>& match);

// Up to three names of records that match text, each Quoted, joined by
// " or "; empty when none matches. The whole store is read only when it is
// small or standard error is a terminal, where someone waits for the
// answer; otherwise a failed look-up would cost as much as the store is
// large.
std::string SuggestNames(std::string_view text);
