/*
 * Finds an image's format and pixel size and lists them as rows. imageHeader tries the signature
 * readers in kHeaderReaders order and gives the document to the first one whose signature matches.
 * Any failure is wrapped in one decode message that carries the document's length. BMP is tried
 * only when no reader matches. listImage lists nothing for an empty document and otherwise needs
 * imageHeader to succeed.
 */
#include "drivers/image_driver/image_driver.h"

#include <fmt/format.h>

#include <cstdint>

#include "drivers/driverlib/views.h"
#include "drivers/image_driver/header_readers.h"
#include "util/endian.h"

namespace image_driver {

void Run() { driverlib::Run("Image driver", listImage); }

util::Result<driverlib::Listing> listImage(std::string_view document) {
  driverlib::Listing out;
  if (document.empty()) return out;
  auto header = imageHeader(document);
  if (!header.ok()) return header.error();
  driverlib::AppendKV(&out.rows, "format", header->format);
  driverlib::AppendKV(&out.rows, "width", std::to_string(header->width));
  driverlib::AppendKV(&out.rows, "height", std::to_string(header->height));
  return out;
}

util::Result<ImageHeader> imageHeader(std::string_view document) {
  auto fail = [&](std::string_view why) {
    return util::Error{
        fmt::format("cannot decode the image: expected a PNG, JPEG, GIF, or BMP header, got {} "
                    "bytes with error: {}",
                    document.size(), why)};
  };
  for (const HeaderReader& reader : kHeaderReaders) {
    if (!reader.matches(document)) continue;
    auto header = reader.read(document);
    // The matched reader's failure is final: later readers and the BMP check are not tried.
    if (!header.ok()) return fail(header.text());
    return header;
  }
  if (isBMP(document)) {
    BMPSize size = bmpDimensions(document);
    return ImageHeader{"bmp", size.width, size.height};
  }
  return fail("image: unknown format");
}

bool isBMP(std::string_view document) {
  return document.size() >= 26 && document.starts_with("BM");
}

BMPSize bmpDimensions(std::string_view document) {
  // Widening to 64 bits before negating keeps INT32_MIN in range, so a stored -2147483648 gives
  // height 2147483648. isBMP's 26-byte minimum covers the four bytes read at offset 22.
  int64_t height = static_cast<int32_t>(util::LoadLE32(document.data() + 22));
  return {static_cast<int32_t>(util::LoadLE32(document.data() + 18)),
          height < 0 ? -height : height};
}

}  // namespace image_driver
