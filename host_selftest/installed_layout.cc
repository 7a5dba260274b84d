/*
 * Checks the running executable where it lies. It confirms that its own path resolves and stats,
 * that some execute bit is set, and that the embedded page holds the Directory Browser heading. It
 * then confirms that a new Store can run the embedded root driver and the JSON driver. Each check
 * returns its first failure as an error naming what was expected, and once the Store exists a
 * clean-up stops its drivers on every return.
 */
#include <errno.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "host/store.h"
#include "host_selftest/host_selftest.h"
#include "selftest_support/cleanups.h"
#include "selftest_support/finders.h"
#include "util/filemode.h"
#include "util/process.h"
#include "util/syserr.h"
#include "web/web.h"

namespace host_selftest {

using selftest_support::Cleanups;
using selftest_support::findResource;

util::Status runInstalledLayoutSelfTest() {
  auto exe = process::SelfExe();
  if (!exe.ok()) {
    return util::Error{fmt::format(
        "installed executable path unavailable: expected one Quorvane binary, got error: {}",
        exe.text())};
  }
  struct stat st;
  if (::stat(exe->c_str(), &st) != 0) {
    return util::Error{
        fmt::format("installed executable unreadable: expected {}, got stat error: {}", *exe,
                    util::SysError("stat", *exe, errno).text)};
  }
  // 0111 tests the user, group and other execute bits together, and any one of them passes: mode
  // 0744 passes and mode 0644 fails.
  if ((st.st_mode & 0111) == 0) {
    return util::Error{fmt::format(
        "installed executable is not executable: expected execute permission on {}, got mode {}",
        *exe, util::FileModeString(st.st_mode))};
  }
  if (web::webIndex.find("Directory Browser") == std::string_view::npos) {
    return util::Error{
        fmt::format("embedded web UI mismatch: expected the Quorvane binary {} to contain the "
                    "Directory Browser heading",
                    *exe)};
  }

  std::unique_ptr<host::Store> store = host::NewStore();
  Cleanups cleanups;
  // Registered before the first driver load, so every return below stops the Store's drivers.
  cleanups.add([&store] { store->stopDrivers(); });

  auto rows = store->loadRootDriver();
  if (!rows.ok()) {
    return util::Error{
        fmt::format("installed embedded root driver failed from {}: {}", *exe, rows.text())};
  }
  // A load that succeeds with no rows still fails the check.
  if (rows->empty()) {
    return util::Error{
        fmt::format("installed embedded root driver returned a nil resource list from {}, expected "
                    "a JSON resources response",
                    *exe)};
  }
  // The JSON fixture is handed over as a Store blob, and its one field must come back as the kv
  // row "installed: true".
  auto blob = store->putBlob(R"({"installed":true})");
  if (!blob.ok())
    return util::Error{fmt::format("cannot retain installed-layout JSON fixture: {}", blob.text())};
  auto fields = store->loadDriverForBlob("json_driver", *blob);
  if (!fields.ok()) {
    return util::Error{
        fmt::format("installed embedded JSON driver failed from {}: {}", *exe, fields.text())};
  }
  if (auto found = findResource(*fields, "installed: true", "kv"); !found.ok())
    return found.error();
  return util::Status::Ok();
}

}  // namespace host_selftest
