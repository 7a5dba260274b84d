/*
 * Writes strings as JSON text: AppendString quotes and escapes s onto out, Quote returns that as a
 * new string, and TextAsWritten repairs invalid UTF-8 without escaping anything. Besides what JSON
 * requires, <, > and & are escaped, as are the byte sequences E2 80 A8 and E2 80 A9.
 */
#include <optional>
#include <string>

#include "util/endian.h"
#include "util/hex.h"
#include "util/json.h"
#include "util/json_bytes.h"
#include "util/utf8.h"

namespace json {

namespace {

// Bytes below 0x80 that are written escaped.
constexpr bool NeedsEscape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&';
}

void AppendEscape(std::string* out, unsigned char c) {
  switch (c) {
    case '"': out->append("\\\""); return;
    case '\\': out->append("\\\\"); return;
    case '\n': out->append("\\n"); return;
    case '\r': out->append("\\r"); return;
    case '\t': out->append("\\t"); return;
    case '\b': out->append("\\b"); return;
    case '\f': out->append("\\f"); return;
  }
  char u[6] = {'\\', 'u', '0', '0', util::kLowerHexDigits[c >> 4], util::kLowerHexDigits[c & 0xF]};
  out->append(u, 6);
}

}  // namespace

void AppendString(std::string* out, std::string_view s) {
  out->reserve(out->size() + s.size() + 2);
  out->push_back('"');
  const char* p = s.data();
  const char* const end = p + s.size();
  const char* run = p;  // start of bytes not yet appended
  for (;;) {
    while (end - p >= 8) {
      uint64_t w = util::LoadLE64(p);
      // Any byte that may need escaping stops the eight-byte scan; the goto skips the byte loop
      // because p already sits on that byte.
      uint64_t m = (w & bytes::kHighs) | bytes::BelowMask(w, 0x20) | bytes::EqualMask(w, '"') |
                   bytes::EqualMask(w, '\\') | bytes::EqualMask(w, '<') | bytes::EqualMask(w, '>') |
                   bytes::EqualMask(w, '&');
      if (m != 0) {
        p += bytes::FirstByte(m);
        goto special;
      }
      p += 8;
    }
    while (p < end && static_cast<unsigned char>(*p) < 0x80 &&
           !NeedsEscape(static_cast<unsigned char>(*p)))
      ++p;
    if (p == end) break;
  special:
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      out->append(run, p);
      AppendEscape(out, c);
      run = ++p;
      continue;
    }
    auto u = reinterpret_cast<const unsigned char*>(p);
    size_t n = util::Utf8SeqLen(u, reinterpret_cast<const unsigned char*>(end));
    if (n == 0) {
      out->append(run, p);
      out->append("\\ufffd");
      run = ++p;
    } else if (n == 3 && u[0] == 0xE2 && u[1] == 0x80 && (u[2] == 0xA8 || u[2] == 0xA9)) {
      out->append(run, p);
      out->append(u[2] == 0xA8 ? "\\u2028" : "\\u2029");
      run = p += 3;
    } else {
      p += n;
    }
  }
  out->append(run, end);
  out->push_back('"');
}

std::optional<std::string> TextAsWritten(std::string_view s) {
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  auto const end = p + s.size();
  while (end - p >= 8 && (util::LoadLE64(p) & bytes::kHighs) == 0) p += 8;
  // out stays empty until the first invalid byte, so text that is already valid costs no copy and
  // gives nullopt; each invalid byte is replaced by three bytes.
  std::optional<std::string> out;
  auto run = reinterpret_cast<const unsigned char*>(s.data());  // bytes not yet copied to out
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    if (size_t n = util::Utf8SeqLen(p, end); n > 0) {
      p += n;
      continue;
    }
    if (!out) out.emplace().reserve(s.size() + 2);
    out->append(reinterpret_cast<const char*>(run), reinterpret_cast<const char*>(p));
    out->append("\xef\xbf\xbd");
    run = ++p;
  }
  if (out) out->append(reinterpret_cast<const char*>(run), reinterpret_cast<const char*>(end));
  return out;
}

std::string Quote(std::string_view s) {
  std::string out;
  AppendString(&out, s);
  return out;
}

}  // namespace json
