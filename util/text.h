// UTF-8 helpers shared by everything that handles names and documents.
#ifndef QUORVANE_UTIL_TEXT_H_
#define QUORVANE_UTIL_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace util {

// Decodes one character at s[0]; on invalid UTF-8 returns U+FFFD with size 1.
struct Rune {
  char32_t cp;
  size_t size;
};
Rune DecodeRune(std::string_view s);

bool ValidUtf8(std::string_view s);

// Unicode white space: \t \n \v \f \r space U+0085 U+00A0 U+1680 U+2000-U+200A
// U+2028 U+2029 U+202F U+205F U+3000. An invalid byte is never white space.
bool IsSpace(char32_t cp);
std::string_view TrimSpace(std::string_view s);

// Printable as the %q verb means it: letters, marks, numbers, punctuation,
// symbols and the ASCII space.
bool IsPrint(char32_t cp);

// Appends cp as UTF-8.
void AppendRune(std::string* out, char32_t cp);

// ASCII-only lower-casing.
std::string AsciiLower(std::string_view s);

// Unicode simple lower-casing; bytes that are not valid UTF-8 are kept.
std::string ToLower(std::string_view s);

// Case-insensitive equality under Unicode simple case folding.
bool EqualFold(std::string_view a, std::string_view b);

// Parses a decimal integer the way settings are written: an optional "+" or
// "-", then digits only; false on anything else or on overflow. Callers that
// need a positive count check the value themselves.
bool ParseInt64(std::string_view s, int64_t* out);

}  // namespace util

#endif  // QUORVANE_UTIL_TEXT_H_
