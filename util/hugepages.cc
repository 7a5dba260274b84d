#include "util/hugepages.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace hugepages {

namespace {

constexpr size_t kHuge = 2 << 20;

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

char* Malloc(size_t n) {
  void* p = std::malloc(std::max<size_t>(n, 1));
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<char*>(p);
}

}  // namespace

void Advise(void* p, size_t n) {
#ifdef MADV_HUGEPAGE
  const auto begin = reinterpret_cast<uintptr_t>(p);
  const uintptr_t from = (begin + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t to = (begin + n) & ~(kHuge - 1);
  if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

void Reserve(std::string* s, size_t n) {
  const size_t old = s->capacity();
  s->reserve(s->size() + n);
  if (s->capacity() != old && s->capacity() >= 2 * kHuge) Advise(s->data(), s->capacity());
}

char* Allocate(size_t n) {
#ifdef __linux__
  if (Mapped(n)) return Map(n);
#endif
  return Malloc(n);
}

char* Resize(char* p, size_t old_n, size_t new_n) {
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

}  // namespace hugepages
