// UTF-8 rules shared by the store and the console.
#pragma once

#include <cstddef>
#include <string_view>

// True when s is strict UTF-8 (RFC 3629): no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequence.
bool IsUtf8(std::string_view s);

// The length of the longest start of s that is strict UTF-8 made of whole
// sequences: s is strict UTF-8 exactly when it is s.size(). What follows is
// an invalid byte, or a sequence that s ends in the middle of (at most 3
// bytes), which more bytes may complete.
std::size_t Utf8Prefix(std::string_view s);

// Length of the UTF-8 sequence the byte `lead` begins: 1 to 4, or 0 for a
// byte that begins none (a continuation byte, an overlong two-byte lead,
// a lead beyond U+10FFFF).
int Utf8SequenceLength(unsigned char lead);

// True when s begins with a C1 control character (U+0080 to U+009F) in
// UTF-8: 0xC2 and a byte below 0xA0.
bool StartsWithC1(std::string_view s);

// True when s begins with prefix, ASCII letters compared without case.
bool StartsWithNoCase(std::string_view s, std::string_view prefix);

// s without a UTF-8 byte order mark at its start.
std::string_view SkipByteOrderMark(std::string_view s);

// s without the white space that reading a field removes from both ends
// (U+0009-000D, U+001C-0020, U+0085, U+00A0, U+1680, U+2000-200A, U+2028,
// U+2029, U+202F, U+205F, U+3000). s must be valid UTF-8.
std::string_view TrimSpace(std::string_view s);
