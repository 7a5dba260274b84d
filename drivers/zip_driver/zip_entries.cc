#include "drivers/zip_driver/zip_entries.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "util/format.h"

namespace zip_driver {
namespace {

struct ArchiveCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

Archive OpenFromMemory(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &error) : nullptr;
  if (src && !za) zip_source_free(src);
  zip_error_fini(&error);
  return Archive(za);
}

bool IsDirectory(zip_t* za, zip_uint64_t index, std::string_view name) {
  if (name.ends_with('/')) return true;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return false;
  switch (opsys) {
    case ZIP_OPSYS_UNIX:
    case ZIP_OPSYS_OS_X:
      return S_ISDIR(attributes >> 16);
    case ZIP_OPSYS_DOS:
    case ZIP_OPSYS_WINDOWS_NTFS:
    case ZIP_OPSYS_VFAT:
      return (attributes & 0x10) != 0;  // the MS-DOS directory attribute
    default:
      return false;
  }
}

// Reads exactly `declared` bytes and then the end of the entry, which is where
// the CRC is checked; nothing when the entry fails, ends early or goes on.
std::optional<std::string> ReadExactly(zip_file_t* f, uint64_t declared) {
  constexpr uint64_t kFirstChunk = uint64_t{1} << 20;
  const uint64_t limit = declared + 1;
  std::string buf(std::min(limit, kFirstChunk), '\0');
  uint64_t n = 0;
  while (true) {
    if (n == buf.size()) {
      if (n == limit) return std::nullopt;  // more output than declared
      buf.resize(std::min(limit, n * 2));
    }
    zip_int64_t got = zip_fread(f, buf.data() + n, buf.size() - n);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    n += static_cast<uint64_t>(got);
  }
  if (n != declared) return std::nullopt;
  buf.resize(n);
  return buf;
}

}  // namespace

std::vector<ZipEntry> ReadZipEntries(std::string_view archive, uint64_t max_total,
                                     const std::function<void(std::string_view)>& note) {
  std::vector<ZipEntry> entries;
  Archive za = OpenFromMemory(archive);
  if (!za) return entries;
  uint64_t total = 0;
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* raw_name = zip_get_name(za.get(), index, ZIP_FL_ENC_RAW);
    zip_stat_t st;
    if (!raw_name || zip_stat_index(za.get(), index, 0, &st) != 0) continue;
    std::string name = raw_name;
    if (IsDirectory(za.get(), index, name)) continue;
    if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_METHOD)) continue;
    if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) continue;
    if (st.size > max_total - total) {
      note(fmt::format("Skipping ZIP entry {}: its {} bytes would take the entries in memory past {} bytes",
                       util::Quote(name), st.size, max_total));
      continue;
    }
    zip_file_t* f = zip_fopen_index(za.get(), index, 0);
    if (!f) continue;
    std::optional<std::string> bytes = ReadExactly(f, st.size);
    if (zip_fclose(f) != 0 || !bytes) continue;
    total += bytes->size();
    entries.push_back({std::move(name), std::move(*bytes)});
  }
  return entries;
}

}  // namespace zip_driver
