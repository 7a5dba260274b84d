// Reading a ZIP archive's file entries from memory.
#ifndef QUORVANE_DRIVERS_ZIP_DRIVER_ZIP_ENTRIES_H_
#define QUORVANE_DRIVERS_ZIP_DRIVER_ZIP_ENTRIES_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zip_driver {

struct ZipEntry {
  std::string name;        // as stored, not cleaned or re-encoded
  std::string_view bytes;  // in the storage given to ReadZipEntries
};

// The stored and deflated file entries, in central directory order, each read
// whole with its CRC-32 checked. Directories are skipped, and so is every entry
// that cannot be opened or read, whose output differs from its declared size
// (inflating stops one byte past it), or whose declared size would take the
// total past `max_total`; the last are reported through `note`. Names are
// read raw, and a record with a false UTF-8 flag or broken extra fields does
// not hide the others (OpenArchive). An archive that cannot be opened gives no
// entries, and false in *readable when given (a readable archive may have no
// file entries either). The entries' bytes are kept in blocks appended to
// `storage`, which must outlive them.
std::vector<ZipEntry> ReadZipEntries(std::string_view archive, uint64_t max_total,
                                     std::deque<std::string>* storage,
                                     const std::function<void(std::string_view)>& note,
                                     bool* readable = nullptr);

}  // namespace zip_driver

#endif  // QUORVANE_DRIVERS_ZIP_DRIVER_ZIP_ENTRIES_H_
