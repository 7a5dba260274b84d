/*
 * Parses and prints signed nanosecond durations written as number-and-unit terms such as "1h30m"
 * or "-1.5us". ParseDuration adds up each term's magnitude in uint64_t, capped at 2^63, and
 * applies the sign once at the end. So INT64_MIN can be reached but 2^63 itself cannot.
 * FormatDuration prints one unit below a second, and hours, minutes and seconds above it, with
 * Fraction trimming the decimals.
 */
#include "util/duration.h"

#include <fmt/format.h>

#include <cstdint>

#include "util/format.h"

namespace util {

namespace {

// 2^63 is one past INT64_MAX. It still fits in uint64_t and is the magnitude of the most negative
// Duration.
constexpr uint64_t kLimit = uint64_t{1} << 63;  // |INT64_MIN|

struct Unit {
  std::string_view name;
  uint64_t ns;
};
constexpr Unit kUnits[] = {
    {"ns", 1},           {"us", 1000},      {"\xC2\xB5s", 1000},  // U+00B5 micro sign
    {"\xCE\xBCs", 1000},                                          // U+03BC Greek mu
    {"ms", 1000000},     {"s", 1000000000}, {"m", 60000000000},  {"h", 3600000000000},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

Error Invalid(std::string_view orig) {
  return Error{fmt::format("time: invalid duration {}", Quote(orig))};
}

// v / 10^prec as digits, with the fraction's trailing zeros and a bare point left out.
std::string Fraction(uint64_t v, int prec) {
  uint64_t scale = 1;
  for (int i = 0; i < prec; i++) scale *= 10;
  std::string out = fmt::format("{}", v / scale);
  uint64_t frac = v % scale;
  if (frac != 0) {
    // The fraction is padded to prec digits before its zeros are trimmed. For example v=1500 with
    // prec=3 gives "1" and "500", and so "1.5".
    std::string digits = fmt::format("{:0{}}", frac, prec);
    digits.erase(digits.find_last_not_of('0') + 1);
    out += '.';
    out += digits;
  }
  return out;
}

}  // namespace

Result<Duration> ParseDuration(std::string_view orig) {
  std::string_view s = orig;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
  if (s.empty()) return Invalid(orig);
  uint64_t total = 0;
  while (!s.empty()) {
    if (s[0] != '.' && !IsDigit(s[0])) return Invalid(orig);

    uint64_t whole = 0;
    size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); i++) {
      // Checking before the multiply keeps whole*10 from wrapping. The check after the digit is
      // added rejects a sum that passes 2^63.
      if (whole > kLimit / 10) return Invalid(orig);
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
      if (whole > kLimit) return Invalid(orig);
    }
    bool has_whole = i > 0;
    s.remove_prefix(i);

    // The fraction is kept as an integer over a power of ten; digits beyond
    // nineteen cannot move the result by a nanosecond and are dropped.
    uint64_t frac = 0;
    uint64_t scale = 1;
    bool has_frac = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      for (i = 0; i < s.size() && IsDigit(s[i]); i++) {
        // 10^19 still fits in uint64_t but 10^20 does not, so scale stops there.
        if (scale < 10000000000000000000u) {
          frac = frac * 10 + static_cast<uint64_t>(s[i] - '0');
          scale *= 10;
        }
      }
      has_frac = i > 0;
      s.remove_prefix(i);
    }
    // A point with no digits on either side, as in ".s", has neither part.
    if (!has_whole && !has_frac) return Invalid(orig);

    // The unit runs up to the next digit or point, so "1h30m" yields "h" and leaves "30m" for the
    // next pass.
    for (i = 0; i < s.size() && s[i] != '.' && !IsDigit(s[i]); i++) {
    }
    if (i == 0) return Error{fmt::format("time: missing unit in duration {}", Quote(orig))};
    std::string_view name = s.substr(0, i);
    s.remove_prefix(i);
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (u.name == name) unit = &u;
    }
    if (unit == nullptr) {
      return Error{fmt::format("time: unknown unit {} in duration {}", Quote(name), Quote(orig))};
    }

    if (whole > kLimit / unit->ns) return Invalid(orig);
    uint64_t v = whole * unit->ns;
    if (frac > 0) {
      // frac*ns can pass 64 bits (just under 10^19 times 3.6*10^12), so the product is taken in
      // 128 bits. The division truncates: "1.5ms" adds 5*10^6/10 = 500000ns.
      v += static_cast<uint64_t>(static_cast<unsigned __int128>(frac) * unit->ns / scale);
      if (v > kLimit) return Invalid(orig);
    }
    total += v;
    if (total > kLimit) return Invalid(orig);
  }
  // Negating in unsigned arithmetic and then casting turns a total of 2^63 into INT64_MIN.
  if (negative) return Duration(static_cast<int64_t>(0 - total));
  // Only the positive side must stay below 2^63.
  if (total > kLimit - 1) return Invalid(orig);
  return Duration(static_cast<int64_t>(total));
}

std::string FormatDuration(Duration d) {
  const int64_t ns = d.count();
  if (ns == 0) return "0s";
  // Through unsigned arithmetic so that INT64_MIN has a magnitude.
  const uint64_t u = ns < 0 ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  std::string out = ns < 0 ? "-" : "";
  // With prec 0 the scale is 1, so Fraction prints a plain integer.
  if (u < 1000) {
    out += Fraction(u, 0) + "ns";
  } else if (u < 1000000) {
    out += Fraction(u, 3) + "\xC2\xB5s";
  } else if (u < 1000000000) {
    out += Fraction(u, 6) + "ms";
  } else {
    // From one second up, minutes are shown as "0m" whenever there are hours. For example 3600.5s
    // prints as "1h0m0.5s".
    uint64_t secs = u / 1000000000;
    uint64_t hours = secs / 3600;
    uint64_t minutes = secs / 60 % 60;
    if (hours > 0) out += fmt::format("{}h", hours);
    if (hours > 0 || minutes > 0) out += fmt::format("{}m", minutes);
    out += Fraction(secs % 60 * 1000000000 + u % 1000000000, 9) + "s";
  }
  return out;
}

}  // namespace util
