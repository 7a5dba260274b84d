// The fake kubectl of the -test run and the audit of the calls it logged.
#ifndef QUORVANE_HOST_SELFTEST_FAKE_KUBECTL_H_
#define QUORVANE_HOST_SELFTEST_FAKE_KUBECTL_H_

#include <string>
#include <string_view>

#include "util/result.h"

namespace host_selftest {

// A POSIX shell word that stands for `s` exactly: single quotes, with each
// single quote inside written as '\''.
std::string shellQuote(std::string_view s);

// A /bin/sh script that logs every call (its arguments joined by blanks) to
// `logPath`, refuses with status 4 unless KUBECONFIG is `kubeconfigPath`, and
// answers the fixed invocations that the Kubernetes walk makes; anything else
// exits with status 3. Both paths are quoted, so no name can run anything.
std::string fakeKubectlScript(std::string_view logPath, std::string_view kubeconfigPath);

// Fails unless the log holds at least one call and every call was read-only:
// get, api-resources or config get-contexts.
util::Status auditKubectlCallLog(const std::string& logPath);

}  // namespace host_selftest

#endif  // QUORVANE_HOST_SELFTEST_FAKE_KUBECTL_H_
