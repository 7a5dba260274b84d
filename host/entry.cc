#include "host/entry.h"

#include <fmt/format.h>

#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include "host/descriptor_limit.h"
#include "host/dispatch.h"
#include "host/logs.h"
#include "host/startup.h"
#include "util/log.h"

namespace host {

int entry(int argc, char** argv, const SelfTests& selfTests) {
  // A write to a closed pipe must fail with EPIPE and take the error path,
  // in the host and in every driver.
  std::signal(SIGPIPE, SIG_IGN);

  const std::vector<std::string> args(argv, argv + argc);
  if (args.size() >= 3 && args[1] == "--driver") {
    restoreOriginalDescriptorLimit();
    runEmbeddedDriver(args[2], std::vector<std::string>(args.begin() + 3, args.end()));
    return 0;
  }
  if (args.size() == 2 && args[1] == "--driver") logMissingEmbeddedDriver();
  if (args.size() >= 2 && args[1] == "-test") {
    const util::Status s = selfTests.host();
    if (!s.ok()) util::LogFatal(fmt::format("host self-test failed: {}", s.text()));
    util::LogLine("host self-test passed");
    return 0;
  }
  if (args.size() >= 2 && args[1] == "-test-installed-layout") {
    const util::Status s = selfTests.installedLayout();
    if (!s.ok()) logInstalledLayoutSelfTestFailure(s.text());
    logInstalledLayoutSelfTestPassed();
    return 0;
  }
  // A program may be started with no argument at all, not even its name.
  runHost(args.empty() ? std::vector<std::string>()
                       : std::vector<std::string>(args.begin() + 1, args.end()));
}

}  // namespace host
