#include "drivers/zip_driver/zip_entries.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "drivers/zip_driver/archive_open.h"
#include "util/format.h"
#include "util/result.h"

namespace zip_driver {
namespace {

// The error of an entry not read, `why` being a short reason.
std::string unreadEntry(std::string_view name, std::string_view why) {
  return fmt::format("cannot read ZIP entry {}: {}", util::Quote(name), why);
}

bool IsDirectory(zip_t* za, zip_uint64_t index, std::string_view name) {
  if (name.ends_with('/')) return true;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return false;
  switch (opsys) {
    case ZIP_OPSYS_UNIX:
    case ZIP_OPSYS_OS_X: return S_ISDIR(attributes >> 16);
    case ZIP_OPSYS_DOS:
    case ZIP_OPSYS_WINDOWS_NTFS:
    case ZIP_OPSYS_VFAT: return (attributes & 0x10) != 0;  // the MS-DOS directory attribute
    default: return false;
  }
}

// Where entries' bytes are written: a few large blocks instead of one
// allocation per entry, since on some machines first touching fresh memory,
// page by page, costs more than inflating into it.
class Blocks {
 public:
  explicit Blocks(std::deque<std::string>* storage) : storage_(storage) {}

  // Room for n bytes in the current block, or in a new one sized for n and
  // for about `expected` bytes still to come; valid until the next call.
  char* Room(size_t n, uint64_t expected) {
    if (current_ == nullptr || current_->size() - used_ < n) {
      constexpr uint64_t kMaxBlock = uint64_t{16} << 20;
      current_ = &Fresh(std::max<uint64_t>(n, std::min(expected, kMaxBlock)));
      used_ = 0;
    }
    return current_->data() + used_;
  }
  // Keeps the first n bytes of the last Room.
  std::string_view Commit(size_t n) {
    std::string_view kept(current_->data() + used_, n);
    used_ += n;
    return kept;
  }

  // A block of its own, for one entry; Drop undoes the last one.
  std::string& Fresh(size_t n) {
    std::string& block = storage_->emplace_back();
    block.resize(n);
    return block;
  }
  void Drop() { storage_->pop_back(); }

 private:
  std::deque<std::string>* storage_;
  std::string* current_ = nullptr;
  size_t used_ = 0;
};

// Reads an entry's raw stored or deflated bytes with libzip and inflates them
// here, with one inflater reset per entry: a fresh decompressor per entry
// costs more than the inflating itself on archives of many small files.
class EntryReader {
 public:
  explicit EntryReader(std::deque<std::string>* storage) : blocks_(storage) {
    zs_ = {};
    ok_ = inflateInit2(&zs_, -MAX_WBITS) == Z_OK;
  }
  ~EntryReader() {
    if (ok_) inflateEnd(&zs_);
  }
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;

  // The entry's content, exactly st.size bytes whose CRC-32 matches; or why
  // not: the raw data cannot be read, is damaged, or inflates to another size.
  // `expected` is about how many bytes the entries still to come will need.
  util::Result<std::string_view> Read(zip_t* za, zip_uint64_t index, const zip_stat_t& st,
                                      uint64_t expected) {
    if (!ok_) return util::Error{"no inflater could be made for it"};
    if (!ReadRaw(za, index, st.comp_size)) return util::Error{"its data cannot be read"};
    // Bytes are committed only once their CRC matches, so that failed entries
    // leave nothing behind.
    if (st.comp_method == ZIP_CM_STORE) {
      if (raw_.size() != st.size) {
        return util::Error{fmt::format("its stored data is {} bytes, not the {} it declares",
                                       raw_.size(), st.size)};
      }
      if (Crc32(raw_) != st.crc) return CrcError();
      std::memcpy(blocks_.Room(raw_.size(), expected), raw_.data(), raw_.size());
      return blocks_.Commit(raw_.size());
    }
    if (st.size >= kTrustedSize) return InflateLarge(st.size, st.crc);
    // Room for one byte more than declared shows an entry that goes on.
    char* room = blocks_.Room(st.size + 1, expected);
    if (util::Status s = CheckInflated(Inflate(room, st.size + 1, nullptr), st.size); !s.ok()) {
      return s.error();
    }
    if (Crc32(std::string_view(room, st.size)) != st.crc) return CrcError();
    return blocks_.Commit(st.size);
  }

 private:
  // Declared sizes below this get their room up front; larger ones, which a
  // small archive may claim falsely, get room as their output arrives.
  static constexpr uint64_t kTrustedSize = uint64_t{1} << 20;

  static uint32_t Crc32(std::string_view bytes) {
    uLong crc = crc32(0, nullptr, 0);
    while (!bytes.empty()) {
      auto n = static_cast<uInt>(std::min<size_t>(bytes.size(), 1u << 30));
      crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), n);
      bytes.remove_prefix(n);
    }
    return static_cast<uint32_t>(crc);
  }

  static util::Error CrcError() { return util::Error{"its data fails its CRC-32 check"}; }

  // Why `inflated`, what Inflate gave for room of one byte past `declared`, is
  // not the entry's content; OK when it has the declared size.
  static util::Status CheckInflated(std::optional<uint64_t> inflated, uint64_t declared) {
    if (!inflated) return util::Error{"its deflated data is damaged or cut short"};
    if (*inflated > declared) {
      return util::Error{
          fmt::format("it inflates to more than the {} bytes it declares", declared)};
    }
    if (*inflated < declared) {
      return util::Error{
          fmt::format("it inflates to {} bytes, not the {} it declares", *inflated, declared)};
    }
    return {};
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

  // Inflates raw_ into [dst, dst + cap). When that fills, grow (if given) is
  // asked for a larger buffer holding the bytes so far; without one, the
  // count returned equals cap. Nothing when the data is damaged or ends early.
  using Grow = std::function<bool(char** dst, uint64_t* cap)>;
  std::optional<uint64_t> Inflate(char* dst, uint64_t cap, const Grow& grow) {
    if (inflateReset(&zs_) != Z_OK) return std::nullopt;
    zs_.next_in = reinterpret_cast<Bytef*>(raw_.data());
    size_t in_left = raw_.size();
    uint64_t n = 0;
    while (true) {
      if (n == cap && (!grow || !grow(&dst, &cap))) return n;
      auto in_now = static_cast<uInt>(std::min<size_t>(in_left, 1u << 30));
      auto out_now = static_cast<uInt>(std::min<uint64_t>(cap - n, 1u << 30));
      zs_.avail_in = in_now;
      zs_.next_out = reinterpret_cast<Bytef*>(dst + n);
      zs_.avail_out = out_now;
      // Z_FINISH: an entry that ends within the space given skips zlib's
      // copy of its output into the sliding window.
      int rc = inflate(&zs_, Z_FINISH);
      in_left -= in_now - zs_.avail_in;
      n += out_now - zs_.avail_out;
      if (rc == Z_STREAM_END) return n;
      bool output_full = rc == Z_BUF_ERROR && zs_.avail_out == 0;
      if (rc != Z_OK && !output_full) return std::nullopt;  // damaged, or the data ended early
    }
  }

  // A block of its own that doubles as output arrives, up to one byte past
  // the declared size, so that a false size costs only what the data holds.
  util::Result<std::string_view> InflateLarge(uint64_t declared, uint32_t crc) {
    const uint64_t limit = declared + 1;
    std::string& block = blocks_.Fresh(kTrustedSize);
    auto grow = [&](char** dst, uint64_t* cap) {
      if (*cap == limit) return false;
      block.resize(std::min(limit, *cap * 2));
      *dst = block.data();
      *cap = block.size();
      return true;
    };
    util::Status s = CheckInflated(Inflate(block.data(), block.size(), grow), declared);
    if (s.ok() && Crc32(std::string_view(block.data(), declared)) != crc) s = CrcError();
    if (!s.ok()) {
      blocks_.Drop();
      return s.error();
    }
    block.resize(declared);
    return std::string_view(block);
  }

  Blocks blocks_;
  z_stream zs_;
  bool ok_ = false;
  std::string raw_;
};

}  // namespace

std::vector<ZipEntry> ReadZipEntries(std::string_view archive, uint64_t max_total,
                                     std::deque<std::string>* storage, bool* readable) {
  std::vector<ZipEntry> entries;
  if (readable != nullptr) *readable = false;
  // libzip takes no bytes at all for an empty archive; a ZIP file has at least
  // its end record.
  if (archive.empty()) return entries;
  OpenedArchive opened = OpenArchive(archive);
  if (!opened.za) return entries;
  if (readable != nullptr) *readable = true;
  const auto& za = opened.za;

  // The file entries, with what they declare, or why they cannot be read at all.
  struct Candidate {
    zip_uint64_t index;
    std::string name;
    zip_stat_t st;
    std::string error;
  };
  std::vector<Candidate> candidates;
  uint64_t declared_total = 0;
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  candidates.reserve(static_cast<size_t>(std::max<zip_int64_t>(count, 0)));
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* raw_name = zip_get_name(za.get(), index, ZIP_FL_ENC_RAW);
    if (!raw_name) {
      candidates.push_back(
          {index,
           "",
           {},
           fmt::format("cannot read ZIP entry number {}: its name cannot be read", i + 1)});
      continue;
    }
    std::string name = raw_name;
    if (IsDirectory(za.get(), index, name)) continue;
    auto unread = [&](std::string_view why) {
      std::string error = unreadEntry(name, why);
      candidates.push_back({index, std::move(name), {}, std::move(error)});
    };
    zip_stat_t st;
    constexpr zip_uint64_t kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD |
                                     ZIP_STAT_CRC | ZIP_STAT_ENCRYPTION_METHOD;
    if (zip_stat_index(za.get(), index, 0, &st) != 0 || (st.valid & kNeeded) != kNeeded) {
      unread("its sizes cannot be read");
    } else if (st.encryption_method != ZIP_EM_NONE) {
      unread("it is encrypted");
    } else if (st.comp_size > archive.size()) {
      // Raw data longer than the whole archive is a lie; copying it is refused.
      unread(fmt::format("its raw size of {} bytes is larger than the archive", st.comp_size));
    } else if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) {
      unread(
          fmt::format("its compression method {} is not supported (only stored and deflated are)",
                      st.comp_method));
    } else {
      declared_total += std::min<uint64_t>(st.size, max_total);
      candidates.push_back({index, std::move(name), st, {}});
    }
  }

  EntryReader reader(storage);
  uint64_t total = 0;
  entries.reserve(candidates.size());
  for (Candidate& c : candidates) {
    if (!c.error.empty()) {
      entries.push_back({std::move(c.name), {}, std::move(c.error)});
      continue;
    }
    uint64_t expected = std::min(declared_total, max_total - total);
    declared_total -= std::min<uint64_t>(c.st.size, max_total);
    util::Result<std::string_view> bytes =
        c.st.size > max_total - total
            ? util::Error{fmt::format("its {} bytes would take the entries in memory past {} bytes",
                                      c.st.size, max_total)}
            : reader.Read(za.get(), c.index, c.st, expected);
    if (!bytes.ok()) {
      std::string error = unreadEntry(c.name, bytes.text());
      entries.push_back({std::move(c.name), {}, std::move(error)});
      continue;
    }
    total += bytes->size();
    entries.push_back({std::move(c.name), *bytes, {}});
  }
  return entries;
}

}  // namespace zip_driver
