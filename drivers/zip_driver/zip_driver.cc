#include "drivers/zip_driver/zip_driver.h"

#include <cstdlib>
#include <unordered_map>

#include "drivers/driverlib/files.h"
#include "drivers/zip_driver/zip_entries.h"

namespace zip_driver {

void Run() {
  // libzip converts every entry's DOS time with mktime, which re-reads the
  // default time zone file each time unless TZ is set; naming that same file
  // keeps the zone and spares one file look-up per entry and header.
  setenv("TZ", ":/etc/localtime", 0);
  driverlib::Run("ZIP driver", listZipEntries);
}

util::Result<driverlib::Listing> listZipEntries(std::string_view document) {
  std::vector<ZipEntry> entries = ReadZipEntries(document, kMaxEntryBytes, driverlib::Diag);
  // Only the last entry of a name is served, so only its bytes are kept.
  std::unordered_map<std::string_view, size_t> last;
  for (size_t i = 0; i < entries.size(); ++i) last[entries[i].name] = i;

  driverlib::Listing out;
  out.rows.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    ZipEntry& e = entries[i];
    out.rows.push_back({e.name, driverlib::KindForName(e.name), static_cast<int64_t>(e.bytes.size())});
    if (last[e.name] == i) out.children[e.name] = out.Keep(std::move(e.bytes));
  }
  return out;
}

}  // namespace zip_driver
