// The image driver: the format and pixel size of a PNG, JPEG, GIF or BMP image.
#ifndef QUORVANE_DRIVERS_IMAGE_DRIVER_IMAGE_DRIVER_H_
#define QUORVANE_DRIVERS_IMAGE_DRIVER_IMAGE_DRIVER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "drivers/driverlib/runtime.h"
#include "util/result.h"

namespace image_driver {

// Runs the driver for the whole life of its process.
void Run();

// "format", "width" and "height" rows; nothing for an empty document; the
// decode error when no header can be read.
util::Result<driverlib::Listing> listImage(std::string_view document);

struct ImageHeader {
  std::string format;  // "png", "jpeg", "gif" or "bmp"
  int64_t width = 0;
  int64_t height = 0;
  bool operator==(const ImageHeader&) const = default;
};

// PNG, JPEG and GIF by their signatures and headers, then BMP. The error is
// "cannot decode the image: ..." with the document's length and the failure of
// the reader whose signature matched ("image: unknown format" for none).
util::Result<ImageHeader> imageHeader(std::string_view document);

// At least 26 bytes that begin with "BM".
bool isBMP(std::string_view document);

// Width at offset 18 as stored (it may be negative) and the magnitude of the
// height at offset 22, both signed 32-bit little-endian; needs isBMP.
struct BMPSize {
  int64_t width;
  int64_t height;
};
BMPSize bmpDimensions(std::string_view document);

}  // namespace image_driver

#endif  // QUORVANE_DRIVERS_IMAGE_DRIVER_IMAGE_DRIVER_H_
