// Memory for one large buffer that is written once through, where a page
// fault per 4 KiB costs more than the writing itself.
#ifndef QUORVANE_UTIL_HUGEPAGES_H_
#define QUORVANE_UTIL_HUGEPAGES_H_

#include <cstddef>
#include <string>

namespace hugepages {

// Owns `size()` bytes, not zero-filled. Small sizes come from malloc; large
// ones from a mapping of their own, backed by huge pages where the system
// allows it, which goes back to the system when freed and grows by remapping
// its pages rather than copying them. Allocation failures throw
// std::bad_alloc, as `new` does.
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(size_t n) { Resize(n); }
  Buffer(Buffer&& o) noexcept;
  Buffer& operator=(Buffer&& o) noexcept;
  ~Buffer();

  char* data() { return p_; }
  const char* data() const { return p_; }
  size_t size() const { return n_; }

  // Grows or shrinks to `n` bytes, keeping the bytes both sizes hold; the
  // data may move.
  void Resize(size_t n);

 private:
  char* p_ = nullptr;
  size_t n_ = 0;
};

// For output that must be a std::string (base64's results): makes room for
// `n` more bytes and hints a large new block as a Buffer's. The string's own
// allocator still owns the memory.
void ReserveString(std::string* s, size_t n);

}  // namespace hugepages

#endif  // QUORVANE_UTIL_HUGEPAGES_H_
