// The Kubernetes mount state: what a level row serves, and what the driver
// opened on it reads to know which level to list.
#ifndef QUORVANE_DRIVERS_KUBERNETES_DRIVER_MOUNT_STATE_H_
#define QUORVANE_DRIVERS_KUBERNETES_DRIVER_MOUNT_STATE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "util/result.h"

namespace kubernetes_driver {

inline constexpr size_t maxKubernetesMountStateBytes = 16384;

// {"context","namespace","cluster","type"}, each left out when empty or false.
struct MountState {
  std::string Context;
  std::string Namespace;
  bool Cluster = false;
  std::string Type;
  bool operator==(const MountState&) const = default;
};

// An empty or blank document is the contexts level. Checks that the members
// form a level (a context under everything, a namespace or the cluster under a
// type, never both) and that every selection is within its limits.
util::Result<MountState> parseMountState(std::string_view document);

// Compact, members in order, no final newline; "{}" for the empty state.
util::Result<std::string> encodeMountState(const MountState& s);

}  // namespace kubernetes_driver

#endif  // QUORVANE_DRIVERS_KUBERNETES_DRIVER_MOUNT_STATE_H_
