#include "util/hugepages.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace hugepages {

namespace {

constexpr size_t kHuge = 2 << 20;

// Asks the system to back the whole huge pages inside [p, p + n) with huge
// pages when they are first touched. Only a hint: nothing where unsupported.
void Advise(void* p, size_t n) {
#ifdef MADV_HUGEPAGE
  const auto begin = reinterpret_cast<uintptr_t>(p);
  const size_t head = (kHuge - (begin & (kHuge - 1))) & (kHuge - 1);  // up to the first boundary
  const size_t tail = (begin + n) & (kHuge - 1);                      // past the last one
  if (head + tail < n) madvise(static_cast<char*>(p) + head, n - head - tail, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

#ifdef __linux__
// Mapped sizes are whole huge pages, so that a size maps to the same length
// whenever it is freed or resized.
bool Mapped(size_t n) { return n >= kHuge; }
size_t MapLength(size_t n) { return (n + kHuge - 1) / kHuge * kHuge; }

char* Map(size_t n) {
  void* p = mmap(nullptr, MapLength(n), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  Advise(p, MapLength(n));
  return static_cast<char*>(p);
}
#else
bool Mapped(size_t) { return false; }
#endif

char* Allocate(size_t n) {
#ifdef __linux__
  if (Mapped(n)) return Map(n);
#endif
  void* p = std::malloc(std::max<size_t>(n, 1));
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<char*>(p);
}

void Free(char* p, size_t n) {
  if (p == nullptr) return;
#ifdef __linux__
  if (Mapped(n)) {
    munmap(p, MapLength(n));
    return;
  }
#endif
  std::free(p);
}

char* Reallocate(char* p, size_t old_n, size_t new_n) {
  if (p == nullptr) return Allocate(new_n);
#ifdef __linux__
  if (Mapped(old_n) && Mapped(new_n)) {
    void* q = mremap(p, MapLength(old_n), MapLength(new_n), MREMAP_MAYMOVE);
    if (q == MAP_FAILED) throw std::bad_alloc();
    Advise(q, MapLength(new_n));
    return static_cast<char*>(q);
  }
  if (Mapped(old_n) || Mapped(new_n)) {
    char* q = Allocate(new_n);
    std::memcpy(q, p, std::min(old_n, new_n));
    Free(p, old_n);
    return q;
  }
#endif
  void* q = std::realloc(p, std::max<size_t>(new_n, 1));
  if (q == nullptr) throw std::bad_alloc();
  return static_cast<char*>(q);
}

}  // namespace

Buffer::Buffer(Buffer&& o) noexcept
    : p_(std::exchange(o.p_, nullptr)), n_(std::exchange(o.n_, 0)) {}

Buffer& Buffer::operator=(Buffer&& o) noexcept {
  if (this != &o) {
    Free(p_, n_);
    p_ = std::exchange(o.p_, nullptr);
    n_ = std::exchange(o.n_, 0);
  }
  return *this;
}

Buffer::~Buffer() { Free(p_, n_); }

void Buffer::Resize(size_t n) {
  p_ = Reallocate(p_, n_, n);
  n_ = n;
}

void Bytes::reserve(size_t n) {
  if (n <= buf_.size()) return;
  buf_.Resize(std::max({n, 2 * buf_.size(), size_t{4096}}));
}

void Bytes::append(const char* begin, const char* end) {
  const auto n = static_cast<size_t>(end - begin);
  if (n == 0) return;
  reserve(size_ + n);
  std::memcpy(buf_.data() + size_, begin, n);
  size_ += n;
}

void ReserveString(std::string* s, size_t n) {
  const size_t old = s->capacity();
  s->reserve(s->size() + n);
  if (s->capacity() != old && s->capacity() >= 2 * kHuge) Advise(s->data(), s->capacity());
}

}  // namespace hugepages
