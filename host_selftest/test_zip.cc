#include "host_selftest/test_zip.h"

#include <zip.h>

#include <fmt/format.h>

namespace host_selftest {
namespace {

util::Error zipError(std::string_view what, zip_error_t* err) {
  return util::Error{fmt::format("{}: {}", what, zip_error_strerror(err))};
}

// The bytes a closed archive left in its memory source.
util::Result<std::string> readSource(zip_source_t* src) {
  if (zip_source_open(src) < 0) return zipError("cannot reopen the archive", zip_source_error(src));
  std::string out;
  char buf[16384];
  for (;;) {
    zip_int64_t n = zip_source_read(src, buf, sizeof buf);
    if (n < 0) {
      util::Error e = zipError("cannot read the archive", zip_source_error(src));
      zip_source_close(src);
      return e;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  zip_source_close(src);
  return out;
}

}  // namespace

util::Result<std::string> makeTestZip(std::span<const testZipEntry> entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (src == nullptr) {
    util::Error e = zipError("cannot create the archive buffer", &err);
    zip_error_fini(&err);
    return e;
  }
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (za == nullptr) {
    util::Error e = zipError("cannot open the archive", &err);
    zip_error_fini(&err);
    zip_source_free(src);
    return e;
  }
  zip_error_fini(&err);
  // The archive frees its source on close; the bytes are read from it after.
  zip_source_keep(src);

  auto fail = [&](std::string_view what) {
    util::Error e = zipError(what, zip_get_error(za));
    zip_discard(za);
    zip_source_free(src);
    return e;
  };
  for (const testZipEntry& entry : entries) {
    // The archive reads the entry's bytes on close, while `entries` still holds them.
    zip_source_t* data = zip_source_buffer(za, entry.Data.data(), entry.Data.size(), 0);
    if (data == nullptr) return fail(fmt::format("cannot add {}", entry.Name));
    zip_int64_t index = zip_file_add(za, entry.Name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(data);
      return fail(fmt::format("cannot add {}", entry.Name));
    }
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 0) < 0 || zip_file_set_dostime(za, i, 0, 0, 0) < 0) {
      return fail(fmt::format("cannot set up {}", entry.Name));
    }
  }
  if (zip_close(za) < 0) return fail("cannot close the archive");
  util::Result<std::string> bytes = readSource(src);
  zip_source_free(src);
  return bytes;
}

}  // namespace host_selftest
