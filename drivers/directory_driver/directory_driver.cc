/*
 * Runs a driver whose document is a directory path; it lists what lies below that directory and
 * then serves the bytes. ListAndServe checks the path in order: not empty, resolvable to an
 * absolute path, free of NUL, and a directory. On each failure it logs a diagnostic and writes an
 * empty listing. Files are served only after the resources message is written, with the names that
 * listing wrote.
 */
#include "drivers/directory_driver/directory_driver.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "drivers/driverlib/files.h"
#include "drivers/driverlib/runtime.h"
#include "util/paths.h"
#include "util/text.h"

namespace directory_driver {
namespace {

constexpr std::string_view kDisplayName = "Directory driver";

void ListAndServe(driverlib::MessageWriter& w, driverlib::MessageReader& r,
                  std::string_view document) {
  if (document.empty()) {
    driverlib::Diag("No directory path provided");
    return (void)driverlib::WriteListing(w, {});
  }
  // White space alone trims to the empty path, which is the working directory.
  const std::string path(util::TrimSpace(document));
  driverlib::Diag(fmt::format("Directory driver reading directory: {}", path));

  auto base = paths::Abs(path);
  if (!base.ok()) {
    driverlib::Diag(fmt::format("Failed to resolve directory path {}: {}", path, base.text()));
    return (void)driverlib::WriteListing(w, {});
  }
  struct stat st;
  // The NUL check comes before stat because c_str would cut the path at an embedded NUL and stat a
  // different path.
  if (base->find('\0') != std::string::npos || ::stat(base->c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    driverlib::Diag(fmt::format("Invalid directory: {}", *base));
    return (void)driverlib::WriteListing(w, {});
  }
  auto rows = driverlib::ListDirectory(*base);
  if (!rows.ok()) {
    driverlib::Diag(fmt::format("Failed to read directory {}: {}", *base, rows.text()));
    return (void)driverlib::WriteListing(w, {});
  }
  if (util::Status s = w.Write(driverlib::EncodeResourcesMsg(*rows)); !s.ok()) {
    driverlib::Diag(fmt::format("Failed to encode resources: {}", s.text()));
    return;
  }
  driverlib::ServeFilesBelow(w, r, *base, driverlib::WrittenNames(*rows));
}

}  // namespace

void Run() {
  driverlib::RunWithDocument(kDisplayName, "Failed to fetch the directory path", ListAndServe);
}

}  // namespace directory_driver
