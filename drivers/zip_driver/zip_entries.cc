#include "drivers/zip_driver/zip_entries.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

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

// Reads an entry's raw stored or deflated bytes with libzip and inflates them
// here, with one inflater reset per entry: a fresh decompressor per entry
// costs more than the inflating itself on archives of many small files.
class EntryReader {
 public:
  EntryReader() {
    zs_ = {};
    ok_ = inflateInit2(&zs_, -MAX_WBITS) == Z_OK;
  }
  ~EntryReader() {
    if (ok_) inflateEnd(&zs_);
  }
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;

  // The entry's content, exactly st.size bytes whose CRC-32 matches; nothing
  // when the raw data cannot be read, is damaged, or inflates to another size.
  std::optional<std::string> Read(zip_t* za, zip_uint64_t index, const zip_stat_t& st) {
    if (!ok_ || !ReadRaw(za, index, st.comp_size)) return std::nullopt;
    std::optional<std::string> out;
    if (st.comp_method == ZIP_CM_STORE) {
      if (raw_.size() == st.size) out = raw_;
    } else {
      out = Inflate(st.size);
    }
    if (!out || Crc32(*out) != st.crc) return std::nullopt;
    return out;
  }

 private:
  static uint32_t Crc32(std::string_view bytes) {
    uLong crc = crc32(0, nullptr, 0);
    while (!bytes.empty()) {
      auto n = static_cast<uInt>(std::min<size_t>(bytes.size(), 1u << 30));
      crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), n);
      bytes.remove_prefix(n);
    }
    return static_cast<uint32_t>(crc);
  }

  bool ReadRaw(zip_t* za, zip_uint64_t index, uint64_t comp_size) {
    zip_file_t* f = zip_fopen_index(za, index, ZIP_FL_COMPRESSED);
    if (!f) return false;
    raw_.resize(comp_size);
    uint64_t n = 0;
    while (n < comp_size) {
      zip_int64_t got = zip_fread(f, raw_.data() + n, comp_size - n);
      if (got <= 0) break;
      n += static_cast<uint64_t>(got);
    }
    return zip_fclose(f) == 0 && n == comp_size;
  }

  // Inflates raw_ into at most declared + 1 bytes, growing the output as it
  // fills so that a size declared far above the real one costs nothing.
  std::optional<std::string> Inflate(uint64_t declared) {
    constexpr uint64_t kFirstChunk = uint64_t{1} << 20;
    const uint64_t limit = declared + 1;
    if (inflateReset(&zs_) != Z_OK) return std::nullopt;
    std::string out(std::min(limit, kFirstChunk), '\0');
    zs_.next_in = reinterpret_cast<Bytef*>(raw_.data());
    size_t in_left = raw_.size();
    uint64_t n = 0;
    while (true) {
      if (n == out.size()) {
        if (n == limit) return std::nullopt;  // more output than declared
        out.resize(std::min(limit, n * 2));
      }
      auto in_now = static_cast<uInt>(std::min<size_t>(in_left, 1u << 30));
      auto out_now = static_cast<uInt>(std::min<uint64_t>(out.size() - n, 1u << 30));
      zs_.avail_in = in_now;
      zs_.next_out = reinterpret_cast<Bytef*>(out.data() + n);
      zs_.avail_out = out_now;
      // Z_FINISH: an entry that ends within the space given skips zlib's
      // copy of its output into the sliding window.
      int rc = inflate(&zs_, Z_FINISH);
      in_left -= in_now - zs_.avail_in;
      n += out_now - zs_.avail_out;
      if (rc == Z_STREAM_END) break;
      bool output_full = rc == Z_BUF_ERROR && zs_.avail_out == 0;
      if (rc != Z_OK && !output_full) return std::nullopt;  // damaged, or the data ended early
    }
    if (n != declared) return std::nullopt;
    out.resize(n);
    return out;
  }

  z_stream zs_;
  bool ok_ = false;
  std::string raw_;
};

}  // namespace

std::vector<ZipEntry> ReadZipEntries(std::string_view archive, uint64_t max_total,
                                     const std::function<void(std::string_view)>& note) {
  std::vector<ZipEntry> entries;
  Archive za = OpenFromMemory(archive);
  if (!za) return entries;
  EntryReader reader;
  uint64_t total = 0;
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  entries.reserve(static_cast<size_t>(std::max<zip_int64_t>(count, 0)));
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* raw_name = zip_get_name(za.get(), index, ZIP_FL_ENC_RAW);
    zip_stat_t st;
    if (!raw_name || zip_stat_index(za.get(), index, 0, &st) != 0) continue;
    std::string name = raw_name;
    if (IsDirectory(za.get(), index, name)) continue;
    constexpr zip_uint64_t kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD |
                                     ZIP_STAT_CRC | ZIP_STAT_ENCRYPTION_METHOD;
    if ((st.valid & kNeeded) != kNeeded || st.encryption_method != ZIP_EM_NONE) continue;
    // Raw data longer than the whole archive is a lie; copying it is refused.
    if (st.comp_size > archive.size()) continue;
    if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) continue;
    if (st.size > max_total - total) {
      note(fmt::format("Skipping ZIP entry {}: its {} bytes would take the entries in memory past {} bytes",
                       util::Quote(name), st.size, max_total));
      continue;
    }
    std::optional<std::string> bytes = reader.Read(za.get(), index, st);
    if (!bytes) continue;
    total += bytes->size();
    entries.push_back({std::move(name), std::move(*bytes)});
  }
  return entries;
}

}  // namespace zip_driver
