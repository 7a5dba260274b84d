/*
 * Checks how the root directory is picked: no argument gives the working directory, one argument
 * gives that directory, and two are refused. For the one-argument case it makes a fresh temporary
 * directory holding a marker file. It then loads that directory through a new Store's root driver
 * to see the file listed. Clean-ups remove the directory and stop the drivers on every return.
 */
#include <errno.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "host/settings.h"
#include "host/store.h"
#include "host_selftest/checks.h"
#include "selftest_support/cleanups.h"
#include "selftest_support/finders.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/syserr.h"

namespace host_selftest {

using selftest_support::Cleanups;
using selftest_support::findResource;

namespace {

// A new directory "<TMPDIR>/<prefix><random decimal>", mode 0700.
util::Result<std::string> makeTempDir(std::string_view prefix) {
  // An unset or empty TMPDIR falls back to /tmp.
  const char* env = std::getenv("TMPDIR");
  const std::string base = env != nullptr && *env != '\0' ? env : "/tmp";
  std::random_device seed;
  std::mt19937_64 rng(seed());
  for (int attempt = 0; attempt < 10000; ++attempt) {
    // The suffix is rng() reduced to 0..4294967295, giving names such as
    // "quorvane-selected-root-123456789".
    const std::string dir = paths::Join(base, fmt::format("{}{}", prefix, rng() % 4294967296u));
    // mkdir fails with EEXIST when the name is taken, so the loop draws another number. Any other
    // error ends the loop at once, and 10000 taken names give up.
    if (::mkdir(dir.c_str(), 0700) == 0) return dir;
    if (errno != EEXIST) return util::SysError("mkdir", dir, errno);
  }
  return util::Error{
      fmt::format("mkdir {}: too many names taken", paths::Join(base, std::string(prefix) + "*"))};
}

}  // namespace

util::Status checkRootDirectorySelection() {
  auto wd = paths::Getwd();
  if (!wd.ok()) {
    return util::Error{fmt::format(
        "cannot resolve current working directory for default-root test: {}", wd.text())};
  }
  auto byDefault = host::resolveRootDirectory({});
  if (!byDefault.ok()) {
    return util::Error{fmt::format(
        "cannot resolve default root directory from the current working directory {}: {}", *wd,
        byDefault.text())};
  }
  // The two are compared as strings, so the default must be spelled exactly as Getwd returns it.
  if (*byDefault != *wd) {
    return util::Error{fmt::format(
        "default-root resolution mismatch: expected current working directory {}, got {}", *wd,
        *byDefault)};
  }

  auto root = makeTempDir("quorvane-selected-root-");
  if (!root.ok())
    return util::Error{fmt::format("cannot create selected-root test directory: {}", root.text())};
  std::unique_ptr<host::Store> store;  // outlives the clean-ups that stop its drivers
  Cleanups cleanups;
  // The lambda copies the path, so the clean-up does not depend on `root` still being alive.
  cleanups.add([dir = *root] {
    if (auto s = util::RemoveAll(dir); !s.ok())
      fmt::print(stderr, "cannot remove test directory: {}\n", s.text());
  });

  // The marker is the row the root listing must show as a "text" resource.
  const std::string marker = *root + "/selected.txt";
  if (auto w = util::WriteFile(marker, "selected root", 0600); !w.ok()) {
    return util::Error{fmt::format("cannot write selected-root file {}: {}", marker, w.text())};
  }
  auto selected = host::resolveRootDirectory({*root});
  if (!selected.ok()) {
    return util::Error{
        fmt::format("cannot resolve selected-root argument {}: {}", *root, selected.text())};
  }
  if (*selected != *root) {
    return util::Error{
        fmt::format("selected-root resolution mismatch: expected {}, got {}", *root, *selected)};
  }

  store = host::NewStore();
  // Points the Store at the chosen directory before its first load.
  store->rootDirectory = *selected;
  cleanups.add([&store] { store->stopDrivers(); });
  auto rows = store->loadRootDriver();
  if (!rows.ok())
    return util::Error{
        fmt::format("cannot load selected root directory {}: {}", *selected, rows.text())};
  if (auto found = findResource(*rows, "selected.txt", "text"); !found.ok()) {
    return util::Error{fmt::format("selected root directory {} did not expose selected.txt: {}",
                                   *selected, found.text())};
  }
  // Passing the same directory twice must fail, so the check is on the count of arguments and not
  // on whether they differ.
  if (host::resolveRootDirectory({*root, *root}).ok()) {
    return util::Error{
        "directory argument validation accepted two directories, expected exactly zero or one"};
  }
  return util::Status::Ok();
}

}  // namespace host_selftest
