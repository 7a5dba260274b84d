/*
 * Checks imageHeader and listImage on documents built inside the test. Builders make PNG, JPEG,
 * GIF and BMP bytes of chosen sizes. One table compares decoded headers, another compares exact
 * error texts, and a last test cuts every fixture at each length. The PNG builder computes the
 * real zlib CRC, so only a deliberately flipped byte fails the checksum.
 */
#include "drivers/image_driver/image_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>

namespace image_driver {
namespace {

using driverlib::Resource;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Most significant byte first: BE32(13) gives 00 00 00 0D, the IHDR length field.
std::string BE32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
std::string LE32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}
std::string BE16(uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string LE16(uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }

// Signature and IHDR chunk with a correct CRC, then the start of an IDAT chunk.
std::string PNG(uint32_t w, uint32_t h, int depth = 8, int color = 6,
                const std::string& type = "IHDR") {
  std::string chunk = type + BE32(w) + BE32(h) +
                      std::string{static_cast<char>(depth), static_cast<char>(color)} +
                      std::string(3, '\0');
  // The CRC covers the chunk type and its data but not the length, as PNG defines it.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), chunk.size());
  // The document ends right after an IDAT chunk type, with no IDAT data.
  return "\x89PNG\r\n\x1a\n" + BE32(13) + chunk + BE32(crc) + BE32(0) + "IDAT";
}

std::string Segment(int code, const std::string& body) {
  // The length counts its own two bytes: Segment(0xda, "scan") writes FF DA 00 06 and then the
  // body.
  return std::string{'\xff', static_cast<char>(code)} + BE16(body.size() + 2) + body;
}

// Start of image, a JFIF application segment, a comment, then a frame header.
std::string JPEG(uint32_t w, uint32_t h, int sof = 0xc0) {
  // Explicit lengths keep the embedded NUL bytes. The extra FF FF before the frame header are fill
  // bytes that the reader passes over to reach the SOF marker.
  return "\xff\xd8" + Segment(0xe0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14)) +
         Segment(0xfe, "made in a test") + "\xff\xff" +
         Segment(sof,
                 std::string("\x08", 1) + BE16(h) + BE16(w) + std::string("\x03\x01\x22\x00", 4));
}

std::string GIF(uint32_t w, uint32_t h, std::string_view version = "GIF89a") {
  return std::string(version) + LE16(w) + LE16(h) + std::string("\xf7\x00\x00", 3) +
         std::string(768, '\0');
}

std::string BMP(int32_t w, int32_t h) {
  // Two plus sixteen bytes put the width at offset 18 and the height at 22, where bmpDimensions
  // reads them; the whole document is 54 bytes.
  return "BM" + std::string(16, '\0') + LE32(static_cast<uint32_t>(w)) +
         LE32(static_cast<uint32_t>(h)) + std::string(28, '\0');
}

TEST(ImageHeader, ReadsEachFormat) {
  struct Case {
    std::string name;
    std::string doc;
    ImageHeader want;
  };
  std::string fill_before_marker = JPEG(3, 4);
  // Offset 2 is just after FF D8, so the reader meets two zeros before the application segment.
  fill_before_marker.insert(2, "\x00\x00", 2);  // stray bytes before the first marker
  // Edge cases: a PNG height of 2147483647 is accepted, a BMP height of INT32_MIN reads as
  // 2147483648, and a negative BMP width is kept as stored. 26 bytes is the shortest BMP that
  // isBMP accepts.
  const Case cases[] = {
      {"png", PNG(640, 480), {"png", 640, 480}},
      {"png grey 1-bit", PNG(1, 2147483647, 1, 0), {"png", 1, 2147483647}},
      {"jpeg baseline", JPEG(1920, 1080), {"jpeg", 1920, 1080}},
      {"jpeg progressive", JPEG(7, 9, 0xc2), {"jpeg", 7, 9}},
      {"jpeg stray bytes", fill_before_marker, {"jpeg", 3, 4}},
      {"gif89a", GIF(320, 200), {"gif", 320, 200}},
      {"gif87a", GIF(65535, 1, "GIF87a"), {"gif", 65535, 1}},
      {"bmp", BMP(640, 480), {"bmp", 640, 480}},
      {"bmp top-down", BMP(10, -200), {"bmp", 10, 200}},
      {"bmp negative width", BMP(-3, 5), {"bmp", -3, 5}},
      {"bmp lowest height", BMP(1, INT32_MIN), {"bmp", 1, 2147483648LL}},
      {"bmp 26 bytes", BMP(2, 3).substr(0, 26), {"bmp", 2, 3}},
  };
  for (const auto& c : cases) {
    auto got = imageHeader(c.doc);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(ImageHeader, FailuresNameTheReader) {
  auto message = [](size_t n, std::string_view why) {
    return "cannot decode the image: expected a PNG, JPEG, GIF, or BMP header, got " +
           std::to_string(n) + " bytes with error: " + std::string(why);
  };
  std::string bad_crc = PNG(4, 4);
  // Byte 20 is the first byte of the height (8 signature, 4 length, 4 type, 4 width), so the
  // stored CRC no longer matches.
  bad_crc[20] ^= 1;
  // A scan segment comes before any frame header, so the reader meets SOS before it ever sees SOF.
  std::string sos_first = "\xff\xd8" + Segment(0xda, "scan") + JPEG(1, 1).substr(2);
  struct Case {
    std::string name;
    std::string doc;
    std::string why;
  };
  // 25 bytes is one short of isBMP's minimum. A height of 0x80000000 is read as non-positive, so
  // it fails like a zero width.
  const Case cases[] = {
      {"text", "just some words\n", "image: unknown format"},
      {"bmp 25 bytes", BMP(2, 3).substr(0, 25), "image: unknown format"},
      {"gif88a", GIF(1, 1, "GIF88a"), "image: unknown format"},
      {"png signature only", PNG(1, 1).substr(0, 8), "unexpected EOF"},
      {"png cut in ihdr", PNG(1, 1).substr(0, 24), "unexpected EOF"},
      {"png bad crc", bad_crc, "png: invalid format: invalid checksum"},
      {"png no ihdr", PNG(1, 1, 8, 6, "IDAT"), "png: invalid format: missing IHDR chunk"},
      {"png zero width", PNG(0, 1), "png: invalid format: non-positive dimension"},
      {"png huge height", PNG(1, 0x80000000u), "png: invalid format: non-positive dimension"},
      {"png depth", PNG(1, 1, 3, 2), "png: unsupported feature: bit depth 3, color type 2"},
      {"jpeg soi only", "\xff\xd8", "unexpected EOF"},
      {"jpeg cut in app0", JPEG(1, 1).substr(0, 10), "unexpected EOF"},
      {"jpeg cut in sof", JPEG(1, 1).substr(0, JPEG(1, 1).size() - 6), "unexpected EOF"},
      {"jpeg scan first", sos_first, "invalid JPEG format: missing SOF marker"},
      {"jpeg bad length", std::string("\xff\xd8\xff\xe0\x00\x01", 6),
       "invalid JPEG format: short segment length"},
      {"gif cut", GIF(1, 1).substr(0, 10), "unexpected EOF"},
  };
  for (const auto& c : cases) {
    auto got = imageHeader(c.doc);
    ASSERT_FALSE(got.ok()) << c.name;
    // The expected message embeds each case's own byte count, just as imageHeader does.
    EXPECT_EQ(got.text(), message(c.doc.size(), c.why)) << c.name;
  }
}

TEST(ListImage, ThreeRowsOrNothing) {
  auto png = listImage(PNG(640, 480));
  ASSERT_TRUE(png.ok());
  EXPECT_THAT(png->rows,
              ElementsAre(Resource{"format: png", "kv", 3}, Resource{"width: 640", "kv", 3},
                          Resource{"height: 480", "kv", 3}));
  EXPECT_TRUE(png->children.empty());

  // The third field is the value's byte count: "-7" gives 2 and "2147483648" gives 10.
  auto bmp = listImage(BMP(-7, INT32_MIN));
  ASSERT_TRUE(bmp.ok());
  EXPECT_THAT(bmp->rows,
              ElementsAre(Resource{"format: bmp", "kv", 3}, Resource{"width: -7", "kv", 2},
                          Resource{"height: 2147483648", "kv", 10}));

  auto empty = listImage("");
  ASSERT_TRUE(empty.ok());
  EXPECT_THAT(empty->rows, IsEmpty());

  // A one-byte document matches no format, so unlike the empty one it fails.
  EXPECT_FALSE(listImage("x").ok());
}

}  // namespace
}  // namespace image_driver

namespace image_driver {
namespace {

// Every cut of every fixture is read without touching bytes past the end
// (run under the address sanitizer to see it) and either decodes or fails.
TEST(ImageHeader, EveryPrefixIsSafe) {
  for (const std::string& doc : {PNG(3, 4), JPEG(5, 6), GIF(7, 8), BMP(9, -10)}) {
    for (size_t n = 0; n <= doc.size(); ++n) {
      std::string cut = doc.substr(0, n);  // its own allocation, so overreads show
      auto got = listImage(cut);
      if (got.ok()) {
        // A failing cut is allowed; a successful one must give three rows, or none for the empty
        // cut.
        EXPECT_EQ(got->rows.size(), n == 0 ? 0u : 3u);
      }
    }
  }
}

}  // namespace
}  // namespace image_driver
