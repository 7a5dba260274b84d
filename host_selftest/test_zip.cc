/*
 * Builds small deflated zip archives in memory for the fixtures. makeTestZip adds each entry to a
 * libzip archive backed by a growable buffer source. It then reads the finished bytes back out of
 * that source, and zeroes every entry's DOS time and date so the bytes no longer carry the moment
 * they were made.
 */
#include "host_selftest/test_zip.h"

#include <fmt/format.h>
#include <zip.h>

namespace host_selftest {
namespace {

util::Error zipError(std::string_view what, zip_error_t* err) {
  return util::Error{fmt::format("{}: {}", what, zip_error_strerror(err))};
}

// The bytes a closed archive left in its memory source.
util::Result<std::string> readSource(zip_source_t* src) {
  // zip_close closed the source, so it is opened again to read from the start. Reads come in 16
  // KiB chunks until one returns 0.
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

// Reads `bytes` little-endian bytes starting at `at`: "\x34\x12" with bytes 2 gives 0x1234.
uint32_t le(std::string_view b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return v;
}

// libzip always writes a date of 1980 or later; zero the DOS time and date of
// every entry, in its central-directory record and in its local header.
util::Status clearEntryTimes(std::string* zip) {
  std::string& z = *zip;
  const util::Error bad{"cannot clear entry times: unexpected archive layout"};
  if (z.size() < 22) return bad;
  // The end-of-central-directory record is 22 bytes plus a comment of up to 65535 bytes. The scan
  // therefore walks back from the last possible start and gives up past that range or at offset 0.
  size_t eocd = z.size() - 22;
  while (z.compare(eocd, 4, "PK\x05\x06") != 0) {
    if (eocd == 0 || z.size() - eocd > 22 + 65535) return bad;
    --eocd;
  }
  // Offset 10 of that record holds the total entry count, and offset 16 holds where the central
  // directory starts.
  const uint32_t entries = le(z, eocd + 10, 2);
  size_t at = le(z, eocd + 16, 4);
  for (uint32_t i = 0; i < entries; ++i) {
    if (at + 46 > z.size() || z.compare(at, 4, "PK\x01\x02") != 0) return bad;
    const size_t local = le(z, at + 42, 4);
    if (local + 30 > z.size() || z.compare(local, 4, "PK\x03\x04") != 0) return bad;
    // Central records keep the time and date at offsets 12 to 15 and local headers at offsets 10
    // to 13, so both are zeroed. The local header's offset was read from offset 42 of the central
    // record.
    z.replace(at + 12, 4, 4, '\0');
    z.replace(local + 10, 4, 4, '\0');
    // The next central record follows this one's 46 fixed bytes plus its name, extra-field and
    // comment lengths, which are read from offsets 28, 30 and 32.
    at += 46 + le(z, at + 28, 2) + le(z, at + 30, 2) + le(z, at + 32, 2);
  }
  return util::Status::Ok();
}

}  // namespace

util::Result<std::string> makeTestZip(std::span<const testZipEntry> entries) {
  zip_error_t err;
  zip_error_init(&err);
  // Created empty, and the archive fills it on close.
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (src == nullptr) {
    util::Error e = zipError("cannot create the archive buffer", &err);
    zip_error_fini(&err);
    return e;
  }
  // On failure here the source still belongs to the caller, so it is freed.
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

  // Every later failure discards the archive and frees the kept source together.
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
      // zip_file_add does not take `data` when it fails, so it is freed here.
      zip_source_free(data);
      return fail(fmt::format("cannot add {}", entry.Name));
    }
    const auto i = static_cast<zip_uint64_t>(index);
    // Deflate is set for each entry explicitly, with flags 0 for the default level.
    if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 0) < 0) {
      return fail(fmt::format("cannot set up {}", entry.Name));
    }
  }
  if (zip_close(za) < 0) return fail("cannot close the archive");
  util::Result<std::string> bytes = readSource(src);
  zip_source_free(src);
  if (!bytes.ok()) return bytes;
  // The times are cleared on the returned bytes in place.
  if (auto cleared = clearEntryTimes(&*bytes); !cleared.ok()) return cleared.error();
  return bytes;
}

}  // namespace host_selftest
