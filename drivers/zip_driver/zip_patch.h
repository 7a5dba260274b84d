// Byte patches for test archives that damage them the way real archives are
// damaged; they need no ZIP library, so the process tests use them too.
#ifndef QUORVANE_DRIVERS_ZIP_DRIVER_ZIP_PATCH_H_
#define QUORVANE_DRIVERS_ZIP_DRIVER_ZIP_PATCH_H_

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zip_driver::testing {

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
inline void SetCompressedSize(std::string* z, std::string_view name, uint32_t size) {
  EntryHeaders h = FindEntry(*z, name);
  Put32(z, h.central + 20, size);
  Put32(z, h.local + 18, size);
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

#endif  // QUORVANE_DRIVERS_ZIP_DRIVER_ZIP_PATCH_H_
