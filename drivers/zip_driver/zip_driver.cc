#include "drivers/zip_driver/zip_driver.h"

#include <cstdlib>

#include "drivers/driverlib/files.h"
#include "drivers/zip_driver/libzip_loader.h"
#include "drivers/zip_driver/zip_entries.h"
#include "util/memory_budget.h"

namespace zip_driver {

void Run() {
  // libzip converts every entry's DOS time with mktime, which re-reads the
  // default time zone file each time unless TZ is set; naming that same file
  // keeps the zone and spares one file look-up per entry and header.
  setenv("TZ", ":/etc/localtime", 0);
  driverlib::Run("ZIP driver", listZipEntries);
}

util::Result<driverlib::Listing> listZipEntries(std::string_view document) {
  if (util::Status s = LoadLibzip(); !s.ok()) return s.error();
  driverlib::Listing out;
  bool readable = false;
  // All entries of one archive together, held until the driver ends: bounded
  // by the machine, since several archives may be open at once. An entry past
  // the bound is refused by its declared size, before anything is inflated.
  const auto maxTotal = static_cast<uint64_t>(util::InMemoryBudget());
  std::vector<ZipEntry> entries = ReadZipEntries(document, maxTotal, &out.owned, &readable);
  if (!readable) return out;  // not an archive: nothing listed, nothing said
  out.present = true;
  out.rows.reserve(entries.size());
  out.children.reserve(entries.size());
  for (ZipEntry& e : entries) {
    if (!e.error.empty()) {
      out.rows.push_back({std::move(e.error), "error", 0});
      continue;
    }
    out.rows.push_back(
        {e.name, driverlib::KindForName(e.name), static_cast<int64_t>(e.bytes.size())});
    // A later entry of the same name replaces what an earlier one serves.
    out.children.insert_or_assign(std::move(e.name), e.bytes);
  }
  return out;
}

}  // namespace zip_driver
