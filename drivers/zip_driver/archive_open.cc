#include "drivers/zip_driver/archive_open.h"

#include <cstring>
#include <optional>

#include "util/endian.h"

namespace zip_driver {
namespace {

// libzip 1.7 refuses a whole archive as inconsistent (ZIP_ER_INCONS) when a
// single central directory record has a name or comment flagged UTF-8 that is
// not UTF-8, or extra fields whose lengths do not add up; old and careless
// writers produce both. So that one such record does not hide every entry,
// the retry reads a mended copy of the central directory, the rest of the
// archive staying where it is. Local headers need no mending: libzip reads
// only their lengths.

struct Span {
  uint64_t offset;
  uint64_t size;
};

// The central directory that the first end record in the archive's last
// 64 KiB names (directly or through its Zip64 form), as libzip finds it.
std::optional<Span> FindDirectory(std::string_view bytes) {
  constexpr size_t kEndRecord = 22, kMaxComment = 0xffff, kLocator = 20, kEndRecord64 = 56;
  if (bytes.size() < kEndRecord) return std::nullopt;
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t last = bytes.size() - kEndRecord;
  for (size_t at = last > kMaxComment ? last - kMaxComment : 0; at <= last; ++at) {
    if (std::memcmp(b + at, "PK\5\6", 4) != 0) continue;
    Span dir{util::LoadLE32(b + at + 16), util::LoadLE32(b + at + 12)};
    if ((dir.offset == 0xffffffff || dir.size == 0xffffffff) && at >= kLocator &&
        std::memcmp(b + at - kLocator, "PK\6\7", 4) == 0) {
      uint64_t end64 = util::LoadLE64(b + at - kLocator + 8);
      if (end64 > bytes.size() || bytes.size() - end64 < kEndRecord64 ||
          std::memcmp(b + end64, "PK\6\6", 4) != 0) {
        continue;
      }
      dir = {util::LoadLE64(b + end64 + 48), util::LoadLE64(b + end64 + 40)};
    }
    if (dir.offset <= bytes.size() && dir.size <= bytes.size() - dir.offset) return dir;
  }
  return std::nullopt;
}

// Drops extra fields whose lengths do not add up, keeping the first
// well-formed Zip64 field, which sizes and offsets may need. The dropped bytes
// join the record's comment, so that the record keeps its length and the
// records after it stay where they are; when the comment cannot take them,
// the record is left as it was.
bool MendExtra(uint8_t* record, size_t name, size_t extra, size_t comment) {
  uint8_t* e = record + 46 + name;
  size_t at = 0;
  std::optional<size_t> zip64;
  while (extra - at >= 4 && util::LoadLE16(e + at + 2) <= extra - at - 4) {
    if (util::LoadLE16(e + at) == 0x0001 && !zip64) zip64 = at;
    at += 4 + util::LoadLE16(e + at + 2);
  }
  if (at == extra) return false;
  size_t kept = zip64 ? 4 + util::LoadLE16(e + *zip64 + 2) : 0;
  if (comment + extra - kept > 0xffff) return false;
  if (zip64) std::memmove(e, e + *zip64, kept);
  util::StoreLE16(record + 30, static_cast<uint16_t>(kept));
  util::StoreLE16(record + 32, static_cast<uint16_t>(comment + extra - kept));
  return true;
}

// Mends every record of the central directory `dir`; false when none needed it.
bool MendRecords(std::vector<uint8_t>* dir) {
  constexpr size_t kRecord = 46;
  constexpr uint8_t kUtf8Flag = 0x08;  // bit 11 of the flags, in their high byte
  bool mended = false;
  for (size_t at = 0; dir->size() - at >= kRecord;) {
    uint8_t* r = dir->data() + at;
    if (std::memcmp(r, "PK\1\2", 4) != 0) break;
    size_t name = util::LoadLE16(r + 28), extra = util::LoadLE16(r + 30),
           comment = util::LoadLE16(r + 32);
    if (name + extra + comment > dir->size() - at - kRecord) break;
    if (r[9] & kUtf8Flag) {
      r[9] &= ~kUtf8Flag;
      mended = true;
    }
    mended |= MendExtra(r, name, extra, comment);
    at += kRecord + name + extra + comment;
  }
  return mended;
}

zip_t* OpenSource(zip_source_t* src, zip_error_t* error) {
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, error) : nullptr;
  if (src && !za) zip_source_free(src);
  return za;
}

}  // namespace

OpenedArchive OpenArchive(std::string_view bytes) {
  OpenedArchive out;
  zip_error_t error;
  zip_error_init(&error);
  out.za.reset(OpenSource(zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error), &error));
  bool inconsistent = !out.za && zip_error_code_zip(&error) == ZIP_ER_INCONS;
  zip_error_fini(&error);
  if (!inconsistent) return out;

  std::optional<Span> dir = FindDirectory(bytes);
  if (!dir) return out;
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  out.directory.assign(b + dir->offset, b + dir->offset + dir->size);
  if (!MendRecords(&out.directory)) return {};
  // libzip only reads through the fragments; it neither writes nor frees them.
  zip_buffer_fragment_t parts[3];
  size_t n = 0;
  auto add = [&](const uint8_t* data, uint64_t size) {
    if (size > 0) parts[n++] = {const_cast<uint8_t*>(data), size};
  };
  add(b, dir->offset);
  add(out.directory.data(), out.directory.size());
  add(b + dir->offset + dir->size, bytes.size() - dir->offset - dir->size);
  zip_error_init(&error);
  out.za.reset(OpenSource(zip_source_buffer_fragment_create(parts, n, 0, &error), &error));
  zip_error_fini(&error);
  if (!out.za) return {};
  return out;
}

}  // namespace zip_driver
