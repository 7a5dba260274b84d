// Placeholder until the host's start-up lands: remove this file in the same
// change that adds runHost in startup.cc.
#include "host/startup.h"

#include "util/log.h"

namespace host {

void runHost(const std::vector<std::string>&) { util::LogFatal("the host is not built yet"); }

}  // namespace host
