/*
 * Where QUORVANE_LIBZIP_SONAME is defined, libzip's shared library is opened with dlopen at most
 * once per process, and each libzip function the program calls is defined here as an extern "C"
 * stub that looks up the real symbol on its own first call and forwards every call to it.
 * LoadLibzip reports a failed load as an error. A stub called after a failed load, or whose symbol
 * cannot be found, prints the reason to stderr and aborts. Where libzip is linked instead,
 * LoadLibzip always succeeds.
 */
#include "drivers/zip_driver/libzip_loader.h"

#ifdef QUORVANE_LIBZIP_SONAME

#include <dlfcn.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zip_driver {
namespace {

// handle stays null when dlopen failed, and error then holds the message that LoadLibzip returns
// and that Fail prints.
struct Library {
  void* handle = nullptr;
  std::string error;
};

const Library& Loaded() {
  // A function-local static is initialized once, even when first calls race, so dlopen runs at
  // most once and a failed load is kept and never retried.
  static const Library lib = [] {
    Library l;
    // RTLD_NOW resolves all of libzip's own symbols at load, so a missing dependency such as its
    // crypto library fails here rather than in a later call.
    l.handle = ::dlopen(QUORVANE_LIBZIP_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (l.handle == nullptr) {
      // dlerror can return null, which is why the message falls back to "unknown error".
      const char* why = ::dlerror();
      l.error = std::string("cannot load libzip (" QUORVANE_LIBZIP_SONAME "): ") +
                (why ? why : "unknown error");
    }
    return l;
  }();
  return lib;
}

// The stubs have no error channel of their own, so a libzip call that cannot be bound ends the
// process.
[[noreturn]] void Fail(const std::string& error) {
  std::fprintf(stderr, "%s\n", error.c_str());
  std::abort();
}

// Fn is the pointer type of the zip.h declaration, so the cast below gives the symbol that
// declaration's signature.
template <class Fn>
Fn Bind(const char* name) {
  const Library& lib = Loaded();
  if (lib.handle == nullptr) Fail(lib.error);
  void* f = ::dlsym(lib.handle, name);
  if (f == nullptr)
    Fail(std::string("cannot find ") + name + " in libzip (" QUORVANE_LIBZIP_SONAME ")");
  return reinterpret_cast<Fn>(f);
}

}  // namespace

// Unlike the stubs, this reports a failed load without aborting, so a caller can return it as an
// error.
util::Status LoadLibzip() {
  const Library& lib = Loaded();
  if (lib.handle == nullptr) return util::Error{lib.error};
  return {};
}

}  // namespace zip_driver

// Each libzip function the program calls, bound on its first call. A function
// missing here fails the link.
#define QUORVANE_LIBZIP(ret, name, params, args)                          \
  ret name params {                                                       \
    static const auto bound = zip_driver::Bind<decltype(&::name)>(#name); \
    return bound args;                                                    \
  }

extern "C" {
// Each stub has the zip.h signature, so the program's libzip calls link to these definitions, and
// the static inside each one binds that function on its first call.
QUORVANE_LIBZIP(int, zip_close, (zip_t * za), (za))
QUORVANE_LIBZIP(int, zip_compression_method_supported, (zip_int32_t method, int compress),
                (method, compress))
QUORVANE_LIBZIP(zip_int64_t, zip_dir_add, (zip_t * za, const char* name, zip_flags_t fl),
                (za, name, fl))
QUORVANE_LIBZIP(void, zip_discard, (zip_t * za), (za))
QUORVANE_LIBZIP(int, zip_error_code_zip, (const zip_error_t* e), (e))
QUORVANE_LIBZIP(void, zip_error_fini, (zip_error_t * e), (e))
QUORVANE_LIBZIP(void, zip_error_init, (zip_error_t * e), (e))
QUORVANE_LIBZIP(const char*, zip_error_strerror, (zip_error_t * e), (e))
QUORVANE_LIBZIP(int, zip_fclose, (zip_file_t * f), (f))
QUORVANE_LIBZIP(zip_int64_t, zip_file_add,
                (zip_t * za, const char* name, zip_source_t* s, zip_flags_t fl), (za, name, s, fl))
QUORVANE_LIBZIP(int, zip_file_get_external_attributes,
                (zip_t * za, zip_uint64_t i, zip_flags_t fl, zip_uint8_t* os, zip_uint32_t* attr),
                (za, i, fl, os, attr))
QUORVANE_LIBZIP(zip_file_t*, zip_fopen_index, (zip_t * za, zip_uint64_t i, zip_flags_t fl),
                (za, i, fl))
QUORVANE_LIBZIP(zip_int64_t, zip_fread, (zip_file_t * f, void* buf, zip_uint64_t n), (f, buf, n))
QUORVANE_LIBZIP(zip_error_t*, zip_get_error, (zip_t * za), (za))
QUORVANE_LIBZIP(const char*, zip_get_name, (zip_t * za, zip_uint64_t i, zip_flags_t fl),
                (za, i, fl))
QUORVANE_LIBZIP(zip_int64_t, zip_get_num_entries, (zip_t * za, zip_flags_t fl), (za, fl))
QUORVANE_LIBZIP(zip_t*, zip_open_from_source, (zip_source_t * s, int fl, zip_error_t* e),
                (s, fl, e))
QUORVANE_LIBZIP(int, zip_set_file_compression,
                (zip_t * za, zip_uint64_t i, zip_int32_t method, zip_uint32_t level),
                (za, i, method, level))
QUORVANE_LIBZIP(zip_source_t*, zip_source_buffer,
                (zip_t * za, const void* data, zip_uint64_t n, int fr), (za, data, n, fr))
QUORVANE_LIBZIP(zip_source_t*, zip_source_buffer_create,
                (const void* data, zip_uint64_t n, int fr, zip_error_t* e), (data, n, fr, e))
QUORVANE_LIBZIP(zip_source_t*, zip_source_buffer_fragment_create,
                (const zip_buffer_fragment_t* parts, zip_uint64_t n, int fr, zip_error_t* e),
                (parts, n, fr, e))
QUORVANE_LIBZIP(int, zip_source_close, (zip_source_t * s), (s))
QUORVANE_LIBZIP(zip_error_t*, zip_source_error, (zip_source_t * s), (s))
QUORVANE_LIBZIP(void, zip_source_free, (zip_source_t * s), (s))
QUORVANE_LIBZIP(void, zip_source_keep, (zip_source_t * s), (s))
QUORVANE_LIBZIP(int, zip_source_open, (zip_source_t * s), (s))
QUORVANE_LIBZIP(zip_int64_t, zip_source_read, (zip_source_t * s, void* buf, zip_uint64_t n),
                (s, buf, n))
QUORVANE_LIBZIP(int, zip_source_stat, (zip_source_t * s, zip_stat_t* st), (s, st))
QUORVANE_LIBZIP(int, zip_stat_index, (zip_t * za, zip_uint64_t i, zip_flags_t fl, zip_stat_t* st),
                (za, i, fl, st))
QUORVANE_LIBZIP(const char*, zip_strerror, (zip_t * za), (za))
}

#else  // libzip is linked

namespace zip_driver {

util::Status LoadLibzip() { return {}; }

}  // namespace zip_driver

#endif
