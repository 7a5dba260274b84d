/*
 * Turns each host event into one log line built with fmt::format. Messages for events that stop
 * start-up or serving go to util::LogFatal, and the header marks exactly those functions
 * [[noreturn]]; all other messages go to util::LogLine. The functions keep no state and can be
 * called in any order.
 */
#include "host/logs.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <vector>

#include "host/dispatch.h"
#include "util/format.h"
#include "util/log.h"

namespace host {

void logMissingEmbeddedDriver() {
  // The message gives only the number of built-in drivers, from driverNames().size(), not the
  // names themselves.
  util::LogFatal(
      fmt::format("cannot start embedded driver: expected --driver followed by one of the {} "
                  "built-in driver names, got no "
                  "driver name",
                  driverNames().size()));
}

void logUnknownEmbeddedDriver(std::string_view name) {
  // The driver names are copied into a vector of strings for util::ListText, and the rejected name
  // is passed through util::Quote.
  const std::vector<std::string> names(driverNames().begin(), driverNames().end());
  util::LogFatal(fmt::format("cannot start embedded driver {}: expected one of {}",
                             util::Quote(name), util::ListText(names)));
}

void logInstalledLayoutSelfTestFailure(std::string_view error) {
  util::LogFatal(fmt::format("installed-layout self-test failed: {}", error));
}

void logInstalledLayoutSelfTestPassed() { util::LogLine("installed-layout self-test passed"); }

void logRootDirectoryFailure(std::string_view error) {
  util::LogFatal(fmt::format("cannot start Quorvane: {}", error));
}

void logRootDirectory(std::string_view dir) {
  util::LogLine(fmt::format("Quorvane is opening directory {}", dir));
}

// util::FormatDuration turns the timeout into readable text for the message.
void logIdleCleanupEnabled(util::Duration idleTimeout) {
  util::LogLine(fmt::format("idle-session cleanup enabled: sessions idle for {} will be stopped",
                            util::FormatDuration(idleTimeout)));
}

// The message names the QUORVANE_IDLE_TIMEOUT variable as the reason; the decision to disable
// cleanup is made before this is called.
void logIdleCleanupDisabled() {
  util::LogLine("idle-session cleanup disabled by QUORVANE_IDLE_TIMEOUT");
}

void logListenFailure(std::string_view addr, std::string_view error) {
  util::LogFatal(
      fmt::format("cannot start Quorvane: expected to listen on {}, got error: {}", addr, error));
}

void logAccessTokenFailure(std::string_view error) {
  util::LogFatal(fmt::format(
      "cannot start Quorvane: cannot draw an access token from the system's random source: {}",
      error));
}

void logServingURL(std::string_view url) {
  util::LogLine(fmt::format("Quorvane is running at {}", url));
}

// This is not fatal, so the host keeps serving, and the URL is repeated so the user can open it by
// hand.
void logBrowserOpenFailure(std::string_view url, std::string_view error) {
  util::LogLine(fmt::format("cannot open Quorvane in the browser at {}: {}; open {} manually", url,
                            error, url));
}

void logHTTPServerFailure(std::string_view url, std::string_view error) {
  util::LogFatal(fmt::format("Quorvane server at {} stopped with error: {}", url, error));
}

// Only the number of rows is logged, not the rows themselves.
void logRootAutoLoaded(size_t rows) {
  util::LogLine(fmt::format("Auto-loaded root driver with resources: {}", rows));
}

// This uses LogLine rather than LogFatal, so a failed auto-load does not stop the host.
void logRootAutoLoadFailure(std::string_view error) {
  util::LogLine(fmt::format("Failed to auto-load root driver: {}", error));
}

// fmt::join, from fmt/ranges.h, separates the names with ", "; for example, names {"a","b"} give
// "stopped 2 session(s) ...: a, b". An empty span still logs a line, with a count of 0 and nothing
// after the colon.
void logIdleSessionsStopped(std::span<const std::string> names, util::Duration idleTimeout) {
  util::LogLine(fmt::format("idle-session cleanup stopped {} session(s) idle for over {}: {}",
                            names.size(), util::FormatDuration(idleTimeout),
                            fmt::join(names, ", ")));
}

}  // namespace host
