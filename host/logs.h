// Log lines of the entry that more than one caller writes.
#ifndef QUORVANE_HOST_LOGS_H_
#define QUORVANE_HOST_LOGS_H_

#include <string_view>

namespace host {

[[noreturn]] void logMissingEmbeddedDriver();
[[noreturn]] void logUnknownEmbeddedDriver(std::string_view name);
[[noreturn]] void logInstalledLayoutSelfTestFailure(std::string_view error);
void logInstalledLayoutSelfTestPassed();

}  // namespace host

#endif  // QUORVANE_HOST_LOGS_H_
