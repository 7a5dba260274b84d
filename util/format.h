// Texts of the message placeholders: %q, %.80q, %v of lists, %t.
// Everything else is formatted with {fmt}.
#ifndef QUORVANE_UTIL_FORMAT_H_
#define QUORVANE_UTIL_FORMAT_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace util {

// %q: a double-quoted literal. \" and \\ escaped; \a \b \t \n \v \f \r; other
// bytes below 0x20, DEL and invalid UTF-8 bytes as \xNN; characters that are
// not printable as \uNNNN or \UNNNNNNNN (lower-case hex); the rest unchanged.
std::string Quote(std::string_view s);

// %.Nq: Quote of the first n characters (an invalid byte counts as one).
std::string QuotePrefix(std::string_view s, size_t n);

// %q of a list: each element quoted, blanks between, inside [ ].
std::string QuoteList(std::span<const std::string> items);

// %v of a list: elements separated by single blanks inside [ ].
std::string ListText(std::span<const std::string> items);

inline std::string_view BoolText(bool b) { return b ? "true" : "false"; }

}  // namespace util

#endif  // QUORVANE_UTIL_FORMAT_H_
