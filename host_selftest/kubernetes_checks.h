// Checks of the Kubernetes tree that the drivers build from the fake kubectl.
#ifndef QUORVANE_HOST_SELFTEST_KUBERNETES_CHECKS_H_
#define QUORVANE_HOST_SELFTEST_KUBERNETES_CHECKS_H_

#include <span>
#include <string_view>

#include "host/messages.h"
#include "host/store.h"
#include "util/result.h"

namespace host_selftest {

struct objectKindCase {
  std::string_view typeName;
  std::string_view objectName;
  std::string_view kind;
};

// The object each resource type of "quorvane-ns" lists, and its row kind.
extern const std::span<const objectKindCase> objectKinds;

// Opens the resource-type row `typeName` and requires `objectName` with `kind`
// among the objects it lists.
util::Status checkKubernetesObjectKind(host::Store& store,
                                       std::span<const host::Resource> typeResources,
                                       std::string_view typeName, std::string_view objectName,
                                       std::string_view kind);

// Walks the pod's "[manifest]" row down to apiVersion, the docs annotation and
// the first container's image.
util::Status checkPodManifestBrowse(host::Store& store, const host::ChildHandle& manifestHandle);

}  // namespace host_selftest

#endif  // QUORVANE_HOST_SELFTEST_KUBERNETES_CHECKS_H_
