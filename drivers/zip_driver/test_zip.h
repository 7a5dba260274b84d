// Archives for the tests, written with libzip in memory, and byte patches that
// damage them the way real archives are damaged.
#ifndef QUORVANE_DRIVERS_ZIP_DRIVER_TEST_ZIP_H_
#define QUORVANE_DRIVERS_ZIP_DRIVER_TEST_ZIP_H_

#include <zip.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zip_driver::testing {

struct TestEntry {
  std::string name;
  std::string data;
  int32_t method = ZIP_CM_DEFLATE;
  bool directory = false;
};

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
    zip_source_t* data = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    zip_int64_t index = zip_file_add(za, e.name.c_str(), data, ZIP_FL_ENC_RAW);
    if (index < 0 || zip_set_file_compression(za, index, e.method, 0) != 0) {
      throw std::runtime_error("cannot add " + e.name + ": " + zip_strerror(za));
    }
  }
  if (zip_close(za) != 0) throw std::runtime_error("cannot write the archive");
  zip_stat_t st;
  zip_source_stat(src, &st);
  std::string out(st.size, '\0');
  zip_source_open(src);
  zip_source_read(src, out.data(), out.size());
  zip_source_close(src);
  zip_source_free(src);
  zip_error_fini(&error);
  return out;
}

inline uint32_t Get32(const std::string& z, size_t at) {
  uint32_t v;
  std::memcpy(&v, z.data() + at, 4);
  return v;  // little-endian hosts only, as the tests run
}
inline void Put32(std::string* z, size_t at, uint32_t v) { std::memcpy(z->data() + at, &v, 4); }
inline void Put16(std::string* z, size_t at, uint16_t v) { std::memcpy(z->data() + at, &v, 2); }

// Offsets of the entry's central directory record and local header.
struct EntryHeaders {
  size_t central;
  size_t local;
};

inline EntryHeaders FindEntry(const std::string& z, std::string_view name) {
  for (size_t at = z.find("PK\1\2"); at != std::string::npos; at = z.find("PK\1\2", at + 1)) {
    uint16_t name_len;
    std::memcpy(&name_len, z.data() + at + 28, 2);
    if (std::string_view(z).substr(at + 46, name_len) == name) return {at, Get32(z, at + 42)};
  }
  throw std::runtime_error("no entry " + std::string(name));
}

// Field setters that change both headers of an entry.
inline void SetCRC(std::string* z, std::string_view name, uint32_t crc) {
  EntryHeaders h = FindEntry(*z, name);
  Put32(z, h.central + 16, crc);
  Put32(z, h.local + 14, crc);
}
inline void SetUncompressedSize(std::string* z, std::string_view name, uint32_t size) {
  EntryHeaders h = FindEntry(*z, name);
  Put32(z, h.central + 24, size);
  Put32(z, h.local + 22, size);
}
inline void SetMethod(std::string* z, std::string_view name, uint16_t method) {
  EntryHeaders h = FindEntry(*z, name);
  Put16(z, h.central + 10, method);
  Put16(z, h.local + 8, method);
}
inline void Rename(std::string* z, std::string_view name, std::string_view same_length) {
  EntryHeaders h = FindEntry(*z, name);
  z->replace(h.central + 46, name.size(), same_length);
  z->replace(h.local + 30, name.size(), same_length);
}

}  // namespace zip_driver::testing

#endif  // QUORVANE_DRIVERS_ZIP_DRIVER_TEST_ZIP_H_
