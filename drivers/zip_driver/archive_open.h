// Opening an archive held in memory with libzip, including archives that
// libzip would refuse whole over one record it finds inconsistent.
#ifndef QUORVANE_DRIVERS_ZIP_DRIVER_ARCHIVE_OPEN_H_
#define QUORVANE_DRIVERS_ZIP_DRIVER_ARCHIVE_OPEN_H_

#include <zip.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace zip_driver {

struct ArchiveCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};

struct OpenedArchive {
  // A mended copy of the central directory that `za` reads in place of the
  // original one; empty unless the mending retry was needed. Declared first
  // so that it outlives `za`.
  std::vector<uint8_t> directory;
  std::unique_ptr<zip_t, ArchiveCloser> za;  // null when unreadable
};

// Opens `bytes`, which must outlive the result, read-only. When libzip finds
// the archive inconsistent, it is opened once more with every central
// directory record mended: the UTF-8 flag cleared and extra fields whose
// lengths do not add up dropped, keeping a well-formed Zip64 field. Names must
// then be read raw (ZIP_FL_ENC_RAW), which they are as stored either way.
OpenedArchive OpenArchive(std::string_view bytes);

}  // namespace zip_driver

#endif  // QUORVANE_DRIVERS_ZIP_DRIVER_ARCHIVE_OPEN_H_
