// The host's log lines, one operation per line: those of the entry, of the
// start-up and of the background tasks. The fatal ones end the process.
#ifndef QUORVANE_HOST_LOGS_H_
#define QUORVANE_HOST_LOGS_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "util/duration.h"

namespace host {

[[noreturn]] void logMissingEmbeddedDriver();
[[noreturn]] void logUnknownEmbeddedDriver(std::string_view name);
[[noreturn]] void logInstalledLayoutSelfTestFailure(std::string_view error);
void logInstalledLayoutSelfTestPassed();

[[noreturn]] void logRootDirectoryFailure(std::string_view error);
void logRootDirectory(std::string_view dir);
void logIdleCleanupEnabled(util::Duration idleTimeout);
void logIdleCleanupDisabled();
[[noreturn]] void logListenFailure(std::string_view addr, std::string_view error);
[[noreturn]] void logAccessTokenFailure(std::string_view error);
void logServingURL(std::string_view url);
void logBrowserOpenFailure(std::string_view url, std::string_view error);
[[noreturn]] void logHTTPServerFailure(std::string_view url, std::string_view error);

void logRootAutoLoaded(size_t rows);
void logRootAutoLoadFailure(std::string_view error);
void logIdleSessionsStopped(std::span<const std::string> names, util::Duration idleTimeout);

}  // namespace host

#endif  // QUORVANE_HOST_LOGS_H_
