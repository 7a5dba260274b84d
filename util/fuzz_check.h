// What the fuzz targets (*_fuzz.cc) use to stop on a broken invariant: the
// fuzzer counts an abort as a crash and keeps the input that caused it.
#ifndef QUORVANE_UTIL_FUZZ_CHECK_H_
#define QUORVANE_UTIL_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

#endif  // QUORVANE_UTIL_FUZZ_CHECK_H_
