// Hexadecimal digits, both ways.
#ifndef QUORVANE_UTIL_HEX_H_
#define QUORVANE_UTIL_HEX_H_

namespace util {

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

// 0 to 15 for a hexadecimal digit of either case, -1 for any other byte.
constexpr int HexDigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace util

#endif  // QUORVANE_UTIL_HEX_H_
