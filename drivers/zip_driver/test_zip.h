// Archives for the tests, written with libzip in memory.
#ifndef QUORVANE_DRIVERS_ZIP_DRIVER_TEST_ZIP_H_
#define QUORVANE_DRIVERS_ZIP_DRIVER_TEST_ZIP_H_

#include <zip.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/zip_driver/zip_patch.h"

namespace zip_driver::testing {

// Only name is used when directory is true; data and method are ignored for directories.
struct TestEntry {
  std::string name;
  std::string data;
  int32_t method = ZIP_CM_DEFLATE;
  bool directory = false;
};

// Builds the archive in an empty in-memory source; zip_source_keep adds a reference so that src
// outlives zip_close and its bytes can be read back.
inline std::string WriteZip(const std::vector<TestEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(src);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &error);
  if (!za) throw std::runtime_error("cannot open an archive for writing");
  for (const TestEntry& e : entries) {
    if (e.directory) {
      zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_RAW);
      continue;
    }
    // With 0 as the last argument libzip does not free e.data, which must stay alive until
    // zip_close writes the archive.
    zip_source_t* data = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    zip_int64_t index = zip_file_add(za, e.name.c_str(), data, ZIP_FL_ENC_RAW);
    // A level of 0 asks libzip for the method's default level.
    if (index < 0 || zip_set_file_compression(za, index, e.method, 0) != 0) {
      throw std::runtime_error("cannot add " + e.name + ": " + zip_strerror(za));
    }
  }
  if (zip_close(za) != 0) throw std::runtime_error("cannot write the archive");
  zip_stat_t st;
  zip_source_stat(src, &st);
  // The finished archive is copied out as st.size bytes of the source's contents.
  std::string out(st.size, '\0');
  zip_source_open(src);
  zip_source_read(src, out.data(), out.size());
  zip_source_close(src);
  zip_source_free(src);
  zip_error_fini(&error);
  return out;
}

}  // namespace zip_driver::testing

#endif  // QUORVANE_DRIVERS_ZIP_DRIVER_TEST_ZIP_H_
