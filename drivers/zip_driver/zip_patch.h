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

// Writes `value` at the field's offsets in both headers of the entry.
template <class T>
void SetField(std::string* z, std::string_view name, size_t central_at, size_t local_at, T value) {
  EntryHeaders h = FindEntry(*z, name);
  std::memcpy(z->data() + h.central + central_at, &value, sizeof value);
  std::memcpy(z->data() + h.local + local_at, &value, sizeof value);
}

inline void SetMethod(std::string* z, std::string_view name, uint16_t method) {
  SetField(z, name, 10, 8, method);
}
inline void SetCRC(std::string* z, std::string_view name, uint32_t crc) {
  SetField(z, name, 16, 14, crc);
}
inline void SetCompressedSize(std::string* z, std::string_view name, uint32_t size) {
  SetField(z, name, 20, 18, size);
}
inline void SetUncompressedSize(std::string* z, std::string_view name, uint32_t size) {
  SetField(z, name, 24, 22, size);
}

// Renames an entry in both headers to a name of the same length.
inline void Rename(std::string* z, std::string_view name, std::string_view same_length) {
  EntryHeaders h = FindEntry(*z, name);
  z->replace(h.central + 46, name.size(), same_length);
  z->replace(h.local + 30, name.size(), same_length);
}

}  // namespace zip_driver::testing

#endif  // QUORVANE_DRIVERS_ZIP_DRIVER_ZIP_PATCH_H_
