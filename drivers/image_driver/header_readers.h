// Readers of the PNG, JPEG and GIF headers: each recognises its format by its
// signature and reads as far as the pixel size.
#ifndef QUORVANE_DRIVERS_IMAGE_DRIVER_HEADER_READERS_H_
#define QUORVANE_DRIVERS_IMAGE_DRIVER_HEADER_READERS_H_

#include <string_view>

#include "drivers/image_driver/image_driver.h"
#include "util/result.h"

namespace image_driver {

struct HeaderReader {
  std::string_view format;
  bool (*matches)(std::string_view document);  // the signature only
  util::Result<ImageHeader> (*read)(std::string_view document);
};

bool IsPNG(std::string_view doc);
util::Result<ImageHeader> ReadPNG(std::string_view doc);
bool IsJPEG(std::string_view doc);
util::Result<ImageHeader> ReadJPEG(std::string_view doc);
bool IsGIF(std::string_view doc);
util::Result<ImageHeader> ReadGIF(std::string_view doc);

inline constexpr HeaderReader kHeaderReaders[] = {
    {"png", IsPNG, ReadPNG},
    {"jpeg", IsJPEG, ReadJPEG},
    {"gif", IsGIF, ReadGIF},
};

}  // namespace image_driver

#endif  // QUORVANE_DRIVERS_IMAGE_DRIVER_HEADER_READERS_H_
