/*
 * Turns an errno into the house-style message: ErrnoText fetches the C library's text and
 * lower-cases its first letter, and SysError puts the operation and optional path before it and
 * keeps the errno in the returned Error.
 */
#include "util/syserr.h"

#include <cctype>
#include <cstring>

namespace util {

std::string ErrnoText(int err) {
  char buf[256];
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  // GNU strerror_r may return a static string instead of filling buf.
  std::string text(strerror_r(err, buf, sizeof buf));
#else
  std::string text(strerror_r(err, buf, sizeof buf) == 0 ? buf : "unknown error");
#endif
  // Lowered only when the second character is not upper case too, so "No such file" becomes "no
  // such file" while a text opening "IO" stays as it is.
  if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
      !(text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1])))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error SysError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  if (!path.empty()) {
    text += ' ';
    text += path;
  }
  text += ": ";
  text += ErrnoText(err);
  return Error{std::move(text), err};
}

}  // namespace util
