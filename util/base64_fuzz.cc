// Base64 on any bytes: decoding agrees with a plain reading of the format,
// encoding round-trips, and a failed DecodeTo leaves its buffer as it was.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/base64.h"
#include "util/fuzz_check.h"

namespace {

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Slow and obvious: CR and LF dropped, then whole quanta of four, the last of
// which may end in "=" or "==" (bits past the data are ignored).
std::optional<std::string> Reference(std::string_view text) {
  std::string s;
  for (char c : text) {
    if (c != '\r' && c != '\n') s.push_back(c);
  }
  if (s.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < s.size(); i += 4) {
    const bool last = i + 4 == s.size();
    int pad = 0;
    if (last && s[i + 3] == '=') pad = s[i + 2] == '=' ? 2 : 1;
    uint32_t group = 0;
    for (int j = 0; j < 4; ++j) {
      const int v = j >= 4 - pad ? 0 : Sextet(s[i + j]);
      if (v < 0) return std::nullopt;
      group = group << 6 | static_cast<uint32_t>(v);
    }
    out.push_back(static_cast<char>(group >> 16));
    if (pad < 2) out.push_back(static_cast<char>(group >> 8));
    if (pad < 1) out.push_back(static_cast<char>(group));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string encoded = base64::Encode(bytes);
  FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4);
  util::Result<std::string> back = base64::Decode(encoded);
  FUZZ_CHECK(back.ok() && *back == bytes);

  util::Result<std::string> decoded = base64::Decode(bytes);
  const std::optional<std::string> expected = Reference(bytes);
  FUZZ_CHECK(decoded.ok() == expected.has_value());
  if (decoded.ok()) {
    FUZZ_CHECK(*decoded == *expected);
  } else {
    FUZZ_CHECK(decoded.text().starts_with("illegal base64 data at input byte "));
    const size_t at = std::stoull(decoded.text().substr(34));
    FUZZ_CHECK(at <= size);
  }

  std::string buffer = "kept";
  util::Status st = base64::DecodeTo(bytes, &buffer);
  FUZZ_CHECK(st.ok() == decoded.ok());
  FUZZ_CHECK(buffer == (decoded.ok() ? "kept" + *decoded : std::string("kept")));
  return 0;
}
