// Memory for one large buffer that is written once through, where a page
// fault per 4 KiB costs more than the writing itself.
// Timed by bench/json_bench.cc, line BM_JsonParse: 188 ms with these under the tape and
// the stream reader, 2,307 ms without; by bench/base64_bench.cc, lines BM_EncodeAlloc
// and BM_DecodeAlloc: 3.1 and 3.3 GB/s with ReserveString, 0.12 and 0.24 without.
#ifndef QUORVANE_UTIL_HUGEPAGES_H_
#define QUORVANE_UTIL_HUGEPAGES_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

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

// A byte string for a large output whose size is not known in advance (a
// document as it is decoded): it grows a Buffer geometrically, which remaps
// rather than copies, so every byte is written once and touched once. The one
// buffer of range replies, host and driver alike. Timed by
// bench/document_fetch_bench.cc, line BM_FetchDocument: 64 MiB in 48 ms, against
// 493 ms into a std::string grown as the bytes arrive. The host's pieces of
// 256 KiB gain nothing from it, and lose nothing (bench/host_bench.sh, line
// "/api/data of 256 MiB": the same ratio with either).
class Bytes {
 public:
  Bytes() = default;
  // The moved-from side is left empty, so that it can be filled again.
  Bytes(Bytes&& o) noexcept : buf_(std::move(o.buf_)), size_(std::exchange(o.size_, 0)) {}
  Bytes& operator=(Bytes&& o) noexcept {
    buf_ = std::move(o.buf_);
    size_ = std::exchange(o.size_, 0);
    return *this;
  }

  const char* data() const { return buf_.data(); }
  // For a writer that fills bytes made room for by resize.
  char* data() { return buf_.data(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {buf_.data(), size_}; }

  // Room for `n` bytes in all.
  void reserve(size_t n);
  void append(const char* begin, const char* end);
  void append(std::string_view s) { append(s.data(), s.data() + s.size()); }
  // Keeps the first `n` bytes, as std::string::resize does, but bytes past
  // the old size are not set.
  void resize(size_t n) {
    reserve(n);
    size_ = n;
  }

 private:
  Buffer buf_;  // its size is the capacity
  size_t size_ = 0;
};

// For output that must be a std::string (base64's results): makes room for
// `n` more bytes and hints a large new block as a Buffer's. The string's own
// allocator still owns the memory.
void ReserveString(std::string* s, size_t n);

}  // namespace hugepages

#endif  // QUORVANE_UTIL_HUGEPAGES_H_
