// Large buffers that are written once through, where a page fault per 4 KiB
// costs more than the writing itself: huge-page hints, and uninitialised
// storage that grows by remapping its pages rather than copying them.
#ifndef QUORVANE_UTIL_HUGEPAGES_H_
#define QUORVANE_UTIL_HUGEPAGES_H_

#include <cstddef>
#include <string>

namespace hugepages {

// Asks the system to back the whole 2 MiB blocks inside [p, p + n) with huge
// pages when they are first touched. Only a hint: nothing where unsupported.
void Advise(void* p, size_t n);

// Reserves room for `n` more bytes in *s, hinted as above when that is large.
void Reserve(std::string* s, size_t n);

// `n` bytes, not zeroed; throws std::bad_alloc. Small sizes come from malloc,
// large ones from a mapping of their own, so that giving them back returns
// the memory to the system.
char* Allocate(size_t n);
// Grows or shrinks an allocation of `old_n` bytes to `new_n`, keeping the bytes
// both sizes hold; `p` may be null when `old_n` is 0.
char* Resize(char* p, size_t old_n, size_t new_n);
void Free(char* p, size_t n);

}  // namespace hugepages

#endif  // QUORVANE_UTIL_HUGEPAGES_H_
