#include "drivers/image_driver/header_readers.h"

#include <fmt/format.h>
#include <zlib.h>

#include <cstdint>

#include "util/endian.h"

namespace image_driver {
namespace {

constexpr std::string_view kPNGSignature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kTruncated = "unexpected EOF";

util::Error PNGFormatError(std::string_view what) {
  return util::Error{fmt::format("png: invalid format: {}", what)};
}

bool ValidPNGDepth(int depth, int color) {
  switch (color) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

}  // namespace

bool IsPNG(std::string_view doc) { return doc.starts_with(kPNGSignature); }

// The signature, then the IHDR chunk: length 13, "IHDR", width, height, bit
// depth, colour type, compression, filter, interlace, CRC.
util::Result<ImageHeader> ReadPNG(std::string_view doc) {
  constexpr size_t kIHDREnd = 8 + 8 + 13 + 4;
  if (doc.size() < 16) return util::Error{std::string(kTruncated)};
  if (doc.substr(12, 4) != "IHDR") return PNGFormatError("missing IHDR chunk");
  if (util::LoadBE32(doc.data() + 8) != 13) return PNGFormatError("bad IHDR length");
  if (doc.size() < kIHDREnd) return util::Error{std::string(kTruncated)};
  auto chunk = doc.substr(12, 4 + 13);
  uLong crc =
      crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
  if (crc != util::LoadBE32(doc.data() + 29)) return PNGFormatError("invalid checksum");
  uint32_t w = util::LoadBE32(doc.data() + 16), h = util::LoadBE32(doc.data() + 20);
  if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX)
    return PNGFormatError("non-positive dimension");
  int depth = static_cast<unsigned char>(doc[24]), color = static_cast<unsigned char>(doc[25]);
  if (!ValidPNGDepth(depth, color)) {
    return util::Error{
        fmt::format("png: unsupported feature: bit depth {}, color type {}", depth, color)};
  }
  if (doc[26] != 0 || doc[27] != 0) return PNGFormatError("unknown compression or filter method");
  if (doc[28] != 0 && doc[28] != 1) return PNGFormatError("unknown interlace method");
  return ImageHeader{"png", w, h};
}

bool IsJPEG(std::string_view doc) { return doc.starts_with("\xff\xd8"); }

// Walks the marker segments after the start of image up to the first start of
// frame, whose segment holds the height and the width.
util::Result<ImageHeader> ReadJPEG(std::string_view doc) {
  size_t pos = 2;
  while (true) {
    // A marker is one or more 0xff bytes and a code; stray bytes before it are skipped.
    while (pos < doc.size() && static_cast<unsigned char>(doc[pos]) != 0xff) ++pos;
    while (pos < doc.size() && static_cast<unsigned char>(doc[pos]) == 0xff) ++pos;
    if (pos >= doc.size()) return util::Error{std::string(kTruncated)};
    unsigned code = static_cast<unsigned char>(doc[pos++]);
    if (code == 0x00 || code == 0x01 || (code >= 0xd0 && code <= 0xd8)) continue;  // no segment
    if (code == 0xd9 || code == 0xda) {
      return util::Error{"invalid JPEG format: missing SOF marker"};
    }
    if (pos + 2 > doc.size()) return util::Error{std::string(kTruncated)};
    uint32_t length = util::LoadBE16(doc.data() + pos);
    if (length < 2) return util::Error{"invalid JPEG format: short segment length"};
    bool start_of_frame =
        code >= 0xc0 && code <= 0xcf && code != 0xc4 && code != 0xc8 && code != 0xcc;
    if (start_of_frame) {
      if (length < 8) return util::Error{"invalid JPEG format: short SOF segment"};
      if (pos + 7 > doc.size()) return util::Error{std::string(kTruncated)};
      return ImageHeader{"jpeg", util::LoadBE16(doc.data() + pos + 5),
                         util::LoadBE16(doc.data() + pos + 3)};
    }
    pos += length;
  }
}

bool IsGIF(std::string_view doc) { return doc.starts_with("GIF87a") || doc.starts_with("GIF89a"); }

// The signature and the logical screen descriptor: width, height, flags,
// background colour, aspect ratio.
util::Result<ImageHeader> ReadGIF(std::string_view doc) {
  if (doc.size() < 13) return util::Error{std::string(kTruncated)};
  return ImageHeader{"gif", util::LoadLE16(doc.data() + 6), util::LoadLE16(doc.data() + 8)};
}

}  // namespace image_driver
