#include "util/format.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "util/text.h"

namespace util {

namespace {

void AppendQuotedRune(std::string* out, std::string_view s, Rune r) {
  // An undecodable byte comes back as U+FFFD of size one; a real U+FFFD spans three bytes and is
  // copied like any printable character.
  if (r.size == 1 && r.cp == 0xFFFD) {
    fmt::format_to(std::back_inserter(*out), "\\x{:02x}", static_cast<unsigned char>(s[0]));
    return;
  }
  switch (r.cp) {
    case '"': out->append("\\\""); return;
    case '\\': out->append("\\\\"); return;
    case '\a': out->append("\\a"); return;
    case '\b': out->append("\\b"); return;
    case '\f': out->append("\\f"); return;
    case '\n': out->append("\\n"); return;
    case '\r': out->append("\\r"); return;
    case '\t': out->append("\\t"); return;
    case '\v': out->append("\\v"); return;
    default: break;
  }
  if (r.cp < 0x20 || r.cp == 0x7F) {
    fmt::format_to(std::back_inserter(*out), "\\x{:02x}", static_cast<unsigned>(r.cp));
  } else if (IsPrint(r.cp)) {
    out->append(s.substr(0, r.size));
  } else if (r.cp < 0x10000) {
    fmt::format_to(std::back_inserter(*out), "\\u{:04x}", static_cast<unsigned>(r.cp));
  } else {
    fmt::format_to(std::back_inserter(*out), "\\U{:08x}", static_cast<unsigned>(r.cp));
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    auto b = static_cast<unsigned char>(s[0]);
    // Printable ASCII other than quote and backslash needs no decoding.
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out.push_back(s[0]);
      s.remove_prefix(1);
      continue;
    }
    Rune r = DecodeRune(s);
    AppendQuotedRune(&out, s, r);
    s.remove_prefix(r.size);
  }
  out.push_back('"');
  return out;
}

std::string QuotePrefix(std::string_view s, size_t n) {
  size_t end = 0;
  // Advancing by each rune's size means a cut never splits a multi-byte character.
  for (size_t runes = 0; runes < n && end < s.size(); runes++)
    end += DecodeRune(s.substr(end)).size;
  return Quote(s.substr(0, end));
}

std::string QuoteList(std::span<const std::string> items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); i++) {
    if (i > 0) out.push_back(' ');
    out += Quote(items[i]);
  }
  out.push_back(']');
  return out;
}

std::string ListText(std::span<const std::string> items) {
  // Elements go in unescaped, so two empty strings leave only their separating blank: "[ ]".
  return fmt::format("[{}]", fmt::join(items, " "));
}

}  // namespace util
