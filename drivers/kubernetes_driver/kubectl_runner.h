// Every contact with a cluster: the driver's settings, the checks on values that
// reach kubectl, and one bounded, read-only run of kubectl.
#ifndef QUORVANE_DRIVERS_KUBERNETES_DRIVER_KUBECTL_RUNNER_H_
#define QUORVANE_DRIVERS_KUBERNETES_DRIVER_KUBECTL_RUNNER_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/process.h"
#include "util/result.h"

namespace kubernetes_driver {

inline constexpr int64_t defaultKubernetesMaxResults = 500;
inline constexpr int64_t defaultKubernetesMaxOutputBytes = 8388608;
inline constexpr size_t maxKubernetesSelectionBytes = 4096;
// A cluster that does not answer must not hold a listing or a download open
// for good; kubectl's own requests may otherwise wait without end.
inline constexpr std::chrono::seconds kubectlTimeLimit{30};

struct kubernetesConfig {
  std::string kubeconfig;  // QUORVANE_KUBECONFIG; when set, KUBECONFIG of every run
  int64_t maxResults = defaultKubernetesMaxResults;
  int64_t maxOutputBytes = defaultKubernetesMaxOutputBytes;
  std::chrono::milliseconds timeLimit = kubectlTimeLimit;  // not a setting; tests shorten it
};

// Reads QUORVANE_KUBERNETES_MAX_RESULTS, QUORVANE_KUBERNETES_MAX_OUTPUT_BYTES and
// QUORVANE_KUBECONFIG, in that order; the first failure is returned.
util::Result<kubernetesConfig> resolveKubernetesConfig();

// An unset or empty variable gives `def`; anything but a positive decimal
// integer is an error naming the variable.
util::Result<int64_t> positiveIntSetting(const char* name, int64_t def);
util::Result<int64_t> positiveInt64Setting(const char* name, int64_t def);

// A value carried inside an option (--context=...): at most 4096 bytes, no NUL.
util::Status validateSelection(std::string_view value, std::string_view name);

// A value passed as an argument of its own: not empty, at most 4096 bytes, not
// starting with "-" (kubectl would take it for a flag), no blank or line break.
util::Status safePositional(std::string_view value, std::string_view description);

// QUORVANE_KUBECTL (default "kubectl") looked up as a command; read anew each call.
util::Result<std::string> resolveKubectl();

// Keeps at most `limit` bytes and counts all; a write never fails.
using boundedBuffer = process::BoundedBuffer;

// Crashes the driver (throws driverlib::Panic) unless the subcommand is "get",
// "api-resources" or "config get-contexts".
void assertReadOnlyInvocation(const std::vector<std::string>& args);

// The driver's own environment without `name`, with name=value appended last.
std::vector<std::string> environmentWith(std::string_view name, std::string_view value);

// Runs kubectl with `args` (subcommand first) and returns its standard output.
// A failed "api-resources" that printed something counts as a success; output
// over the limit on either stream is an error even after a zero exit.
util::Result<std::string> runReadOnlyKubectl(const kubernetesConfig& cfg,
                                             const std::vector<std::string>& args);

}  // namespace kubernetes_driver

#endif  // QUORVANE_DRIVERS_KUBERNETES_DRIVER_KUBECTL_RUNNER_H_
