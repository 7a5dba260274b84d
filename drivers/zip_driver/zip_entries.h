// Reading a ZIP archive's file entries from memory.
#ifndef QUORVANE_DRIVERS_ZIP_DRIVER_ZIP_ENTRIES_H_
#define QUORVANE_DRIVERS_ZIP_DRIVER_ZIP_ENTRIES_H_

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace zip_driver {

struct ZipEntry {
  std::string name;        // as stored, not cleaned or re-encoded
  std::string_view bytes;  // in the storage given to ReadZipEntries
  // Empty for an entry read; for one not read, no bytes and why, naming the
  // entry: "cannot read ZIP entry \"x\": its data fails its CRC-32 check".
  std::string error;
};

// Every file entry, in central directory order: the stored and deflated ones
// read whole with their CRC-32 checked, and each of the others with its error.
// An entry is not read when it is encrypted, compressed another way, its
// record cannot be read, its raw size is larger than the archive, its declared
// size would take the total read past `max_total` (checked before anything is
// inflated), its data cannot be read or is damaged, or its output differs from
// its declared size (inflating stops one byte past it). Directories are
// skipped. Names are read raw, and a record with a false UTF-8 flag or broken
// extra fields does not hide the others (OpenArchive). An archive that cannot
// be opened gives no entries, and false in *readable when given (a readable
// archive may have no file entries either). The entries' bytes are kept in
// blocks appended to `storage`, which must outlive them.
std::vector<ZipEntry> ReadZipEntries(std::string_view archive, uint64_t max_total,
                                     std::deque<std::string>* storage, bool* readable = nullptr);

}  // namespace zip_driver

#endif  // QUORVANE_DRIVERS_ZIP_DRIVER_ZIP_ENTRIES_H_
