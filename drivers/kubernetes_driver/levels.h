// The levels of the Kubernetes tree, one kubectl run each: contexts; a
// context's cluster scope and namespaces; resource types; objects of a type.
#ifndef QUORVANE_DRIVERS_KUBERNETES_DRIVER_LEVELS_H_
#define QUORVANE_DRIVERS_KUBERNETES_DRIVER_LEVELS_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/driverlib/messages.h"
#include "drivers/kubernetes_driver/kubectl_runner.h"
#include "drivers/kubernetes_driver/mount_state.h"
#include "util/result.h"

namespace kubernetes_driver {

// What a row serves: a level row its encoded mount state, an object row its
// manifest, fetched when asked for.
struct childEntry {
  bool isObject = false;
  std::string state;
};

struct Level {
  std::vector<driverlib::Resource> rows;
  std::map<std::string, childEntry> children;
};

util::Result<Level> listLevel(const kubernetesConfig& cfg, const MountState& state);
util::Result<Level> listContexts(const kubernetesConfig& cfg);
util::Result<Level> listContextChildren(const kubernetesConfig& cfg, const MountState& state);
util::Result<Level> listResourceTypes(const kubernetesConfig& cfg, const MountState& state,
                                      bool namespaced);
util::Result<Level> listObjects(const kubernetesConfig& cfg, const MountState& state);

// kubectl's output as a sorted set of trimmed, non-blank lines, cut to `limit`.
struct OutputLines {
  std::vector<std::string> lines;
  int64_t total = 0;  // distinct lines before the cut
};
OutputLines outputLines(std::string_view output, int64_t limit);

// "namespace/default" gives "default"; a line without "/" is taken whole.
std::string_view nameAfterSlash(std::string_view line);

// Adds the "showing the first ..." row when `total` is over `limit`.
void appendTruncationNotice(std::vector<driverlib::Resource>* rows, std::string_view description,
                            int64_t total, int64_t limit);

// The row kind that selects an object's view: "pods" gives "k8s-pod",
// "deployments.apps" gives "k8s-workload", anything unknown "json".
std::string kindForObjectType(std::string_view type);

}  // namespace kubernetes_driver

#endif  // QUORVANE_DRIVERS_KUBERNETES_DRIVER_LEVELS_H_
