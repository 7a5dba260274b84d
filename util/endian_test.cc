/*
 * Checks that each load reads its byte order from an unaligned address and that each store writes
 * exactly its own bytes, read back through the matching load.
 */
#include "util/endian.h"

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(Endian, LoadsReadTheirOrderFromAnyAddress) {
  const unsigned char b[] = {0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
  const unsigned char* p = b + 1;  // unaligned
  EXPECT_EQ(LoadLE16(p), 0x0201u);
  EXPECT_EQ(LoadBE16(p), 0x0102u);
  EXPECT_EQ(LoadLE32(p), 0x04030201u);
  EXPECT_EQ(LoadBE32(p), 0x01020304u);
  // The eighth byte, 0x88, becomes the top byte in little-endian order and the bottom one in
  // big-endian; the 0xFF before p is never read.
  EXPECT_EQ(LoadLE64(p), 0x8807060504030201ull);
  EXPECT_EQ(LoadBE64(p), 0x0102030405060788ull);
}

// Each store writes exactly its own bytes, at any address, in its order.
TEST(Endian, StoresAreLoadsReversed) {
  unsigned char b[10] = {};
  StoreLE16(b + 1, 0x0201);
  EXPECT_EQ(LoadLE16(b + 1), 0x0201u);
  EXPECT_EQ(b[1], 0x01);
  StoreBE16(b + 1, 0x0102);
  EXPECT_EQ(b[1], 0x01);
  EXPECT_EQ(b[3], 0);
  StoreLE32(b + 1, 0x04030201u);
  EXPECT_EQ(LoadLE32(b + 1), 0x04030201u);
  EXPECT_EQ(b[1], 0x01);
  StoreBE32(b + 1, 0x01020304u);
  EXPECT_EQ(LoadBE32(b + 1), 0x01020304u);
  EXPECT_EQ(b[1], 0x01);
  EXPECT_EQ(b[5], 0);
  StoreLE64(b + 1, 0x8807060504030201ull);
  EXPECT_EQ(LoadLE64(b + 1), 0x8807060504030201ull);
  EXPECT_EQ(b[1], 0x01);
  StoreBE64(b + 1, 0x0102030405060788ull);
  EXPECT_EQ(LoadBE64(b + 1), 0x0102030405060788ull);
  EXPECT_EQ(b[1], 0x01);
  EXPECT_EQ(b[8], 0x88);
  // The bytes on either side stay zero, so no store wrote past its width.
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[9], 0);
}

}  // namespace
}  // namespace util
