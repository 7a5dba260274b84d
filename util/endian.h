// Fixed-order integer loads and stores from unaligned bytes, for file formats
// and word-at-a-time loops.
#ifndef QUORVANE_UTIL_ENDIAN_H_
#define QUORVANE_UTIL_ENDIAN_H_

#include <bit>
#include <cstdint>
#include <cstring>

namespace util {
namespace endian_internal {

// memcpy reads sizeof(T) bytes from any address, aligned or not, in the host's order, without p
// having to point at a T.
template <class T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
void Store(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Reverses the byte order through the compiler's builtins; only 2-, 4- and 8-byte types are
// handled.
template <class T>
T Swap(T v) {
  if constexpr (sizeof(T) == 2) return __builtin_bswap16(v);
  if constexpr (sizeof(T) == 4) return __builtin_bswap32(v);
  if constexpr (sizeof(T) == 8) return __builtin_bswap64(v);
}

// std::endian::native is known at compile time, so on a host of the matching order v passes
// through unchanged and otherwise is swapped; Big works the same way.
template <class T>
T Little(T v) {
  return std::endian::native == std::endian::little ? v : Swap(v);
}
template <class T>
T Big(T v) {
  return std::endian::native == std::endian::big ? v : Swap(v);
}

}  // namespace endian_internal

// Bytes 01 02 load as 0x0201 here and as 0x0102 through LoadBE16; each load gives the same value
// on any host.
inline uint16_t LoadLE16(const void* p) {
  return endian_internal::Little(endian_internal::Load<uint16_t>(p));
}
inline uint32_t LoadLE32(const void* p) {
  return endian_internal::Little(endian_internal::Load<uint32_t>(p));
}
inline uint64_t LoadLE64(const void* p) {
  return endian_internal::Little(endian_internal::Load<uint64_t>(p));
}
inline uint16_t LoadBE16(const void* p) {
  return endian_internal::Big(endian_internal::Load<uint16_t>(p));
}
inline uint32_t LoadBE32(const void* p) {
  return endian_internal::Big(endian_internal::Load<uint32_t>(p));
}
inline uint64_t LoadBE64(const void* p) {
  return endian_internal::Big(endian_internal::Load<uint64_t>(p));
}

// Each store writes exactly sizeof(v) bytes at p, nothing around them, in the named order whatever
// the host's.
inline void StoreLE16(void* p, uint16_t v) {
  endian_internal::Store(p, endian_internal::Little(v));
}
inline void StoreLE32(void* p, uint32_t v) {
  endian_internal::Store(p, endian_internal::Little(v));
}
inline void StoreLE64(void* p, uint64_t v) {
  endian_internal::Store(p, endian_internal::Little(v));
}
inline void StoreBE16(void* p, uint16_t v) { endian_internal::Store(p, endian_internal::Big(v)); }
inline void StoreBE32(void* p, uint32_t v) { endian_internal::Store(p, endian_internal::Big(v)); }
inline void StoreBE64(void* p, uint64_t v) { endian_internal::Store(p, endian_internal::Big(v)); }

}  // namespace util

#endif  // QUORVANE_UTIL_ENDIAN_H_
