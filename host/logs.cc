#include "host/logs.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "host/dispatch.h"
#include "util/format.h"
#include "util/log.h"

namespace host {

void logMissingEmbeddedDriver() {
  util::LogFatal(fmt::format(
      "cannot start embedded driver: expected --driver followed by one of the {} built-in driver names, got no "
      "driver name",
      driverNames.size()));
}

void logUnknownEmbeddedDriver(std::string_view name) {
  const std::vector<std::string> names(driverNames.begin(), driverNames.end());
  util::LogFatal(
      fmt::format("cannot start embedded driver {}: expected one of {}", util::Quote(name), util::ListText(names)));
}

void logInstalledLayoutSelfTestFailure(std::string_view error) {
  util::LogFatal(fmt::format("installed-layout self-test failed: {}", error));
}

void logInstalledLayoutSelfTestPassed() { util::LogLine("installed-layout self-test passed"); }

}  // namespace host
