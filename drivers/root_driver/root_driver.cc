/*
 * Runs the root driver: it picks a directory from its argument or the working directory, lists it,
 * and serves the bytes below it. When kubectl resolves, a leading "kubernetes" row is added, and
 * requests for it get the empty mount state instead of a file. Each setup failure writes a
 * diagnostic and an empty listing, then ends the run. Once the listing is written, range requests
 * are answered until ServeFilesBelow returns.
 */
#include "drivers/root_driver/root_driver.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>

#include "drivers/driverlib/files.h"
#include "drivers/driverlib/runtime.h"
#include "util/format.h"
#include "util/paths.h"
#include "util/process.h"

namespace root_driver {
namespace {

constexpr std::string_view kDisplayName = "Root driver";

}  // namespace

util::Result<std::string> resolveKubectl() {
  return process::LookPathFromEnv("QUORVANE_KUBECTL", "kubectl", "kubectl");
}

void Run() {
  driverlib::RecoverPanic(kDisplayName, [] {
    driverlib::MessageWriter w(STDOUT_FILENO);
    driverlib::MessageReader r(STDIN_FILENO);
    // An empty listing on a failure ends the driver: a failed write of it leaves nothing to do.
    const std::vector<std::string>& args = driverlib::Args();

    std::string dir;
    // args[0] is the program itself, so a size of 1 or less means no directory argument, and 2
    // means exactly one.
    if (args.size() <= 1) {
      auto wd = paths::Getwd();
      if (!wd.ok()) {
        driverlib::Diag(
            fmt::format("Failed to select the root directory: expected the current working "
                        "directory, got error: {}",
                        wd.text()));
        return (void)driverlib::WriteListing(w, {});
      }
      dir = *wd;
    } else if (args.size() == 2) {
      dir = args[1];
    } else {
      // args.size() - 1 counts only the directory arguments; three args report 2.
      driverlib::Diag(
          fmt::format("Failed to select the root directory: expected zero or one directory "
                      "argument, got {} arguments",
                      args.size() - 1));
      return (void)driverlib::WriteListing(w, {});
    }

    // The same absolute path is both listed and handed to ServeFilesBelow, so both work on one
    // directory.
    auto base = paths::Abs(dir);
    if (!base.ok()) {
      driverlib::Diag(fmt::format("Failed to resolve root directory {} to an absolute path: {}",
                                  dir, base.text()));
      return (void)driverlib::WriteListing(w, {});
    }
    auto rows = driverlib::ListDirectory(*base);
    if (!rows.ok()) {
      driverlib::Diag(fmt::format("Failed to read root directory {}: {}", *base, rows.text()));
      return (void)driverlib::WriteListing(w, {});
    }
    if (auto kubectl = resolveKubectl(); kubectl.ok()) {
      driverlib::Diag(fmt::format("Root driver offering kubernetes entry via {}", *kubectl));
      // The kubernetes row goes in front of the directory rows. A kubectl that cannot be resolved
      // only drops this row and still lets the directory be listed.
      rows->insert(rows->begin(), {"kubernetes", "kubernetes", 0});
    } else {
      driverlib::Diag(fmt::format("Root driver skipping kubernetes entry: {}", kubectl.text()));
    }
    // If this write fails, the run ends without serving any requests.
    if (util::Status s = w.Write(driverlib::EncodeResourcesMsg(*rows)); !s.ok()) {
      driverlib::Diag(fmt::format("Failed to encode resources: {}", s.text()));
      return;
    }
    // The callback handles only the "kubernetes" child and returns false for every other child,
    // leaving those requests to ServeFilesBelow.
    driverlib::ServeFilesBelow(w, r, *base, driverlib::WrittenNames(*rows),
                               [&w](const driverlib::RangeReq& req) {
                                 if (req.child != "kubernetes") return false;
                                 driverlib::SendRange(w, "{}");  // the empty Kubernetes mount state
                                 return true;
                               });
  });
}

}  // namespace root_driver
