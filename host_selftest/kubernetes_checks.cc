/*
 * Checks the Kubernetes tree built from the fake kubectl. A table pairs each namespaced resource
 * type with the object its listing must contain and that row's kind. checkKubernetesObjectKind
 * opens one type row with the kubernetes driver and looks for that object. checkPodManifestBrowse
 * follows the pod manifest through nested JSON rows with the JSON driver. Every function returns
 * at its first failure, and the expected values echo the fake kubectl's answers and kPodManifest.
 */
#include "host_selftest/kubernetes_checks.h"

#include <fmt/format.h>

#include <string>

#include "host_selftest/fixtures.h"
#include "selftest_support/finders.h"

namespace host_selftest {

using selftest_support::findResource;
using selftest_support::findResourceHandle;

namespace {

// The secret is expected as a k8s-configmap row and the custom widget type as a plain "json" row.
// The array stays internal and is reached only through the objectKinds span.
constexpr objectKindCase kObjectKinds[] = {
    {"deployments.apps", "quorvane-deployment", "k8s-workload"},
    {"statefulsets.apps", "quorvane-statefulset", "k8s-workload"},
    {"daemonsets.apps", "quorvane-daemonset", "k8s-workload"},
    {"replicasets.apps", "quorvane-replicaset", "k8s-workload"},
    {"jobs.batch", "quorvane-job", "k8s-workload"},
    {"cronjobs.batch", "quorvane-cronjob", "k8s-workload"},
    {"services", "quorvane-service", "k8s-service"},
    {"configmaps", "quorvane-config", "k8s-configmap"},
    {"secrets", "blocked-secret", "k8s-configmap"},
    {kWidgetType, "quorvane-widget", "json"},
};

// Finds the "json" row `name` in `rows` and lists it with the JSON driver.
util::Result<std::vector<host::Resource>> openJSON(host::Store& store,
                                                   std::span<const host::Resource> rows,
                                                   std::string_view name,
                                                   std::string_view failure) {
  // A missing row returns the finder's error unchanged, while only a driver failure gets the
  // `failure` prefix.
  auto h = findResourceHandle(store, rows, name, "json");
  if (!h.ok()) return h.error();
  auto listed = store.loadDriverForHandle("json_driver", *h);
  if (!listed.ok()) return util::Error{fmt::format("{}: {}", failure, listed.text())};
  return listed;
}

}  // namespace

const std::span<const objectKindCase> objectKinds = kObjectKinds;

util::Status checkKubernetesObjectKind(host::Store& store,
                                       std::span<const host::Resource> typeResources,
                                       std::string_view typeName, std::string_view objectName,
                                       std::string_view kind) {
  // Type rows carry the kind "kubernetes", and their handle is what the kubernetes driver lists.
  auto h = findResourceHandle(store, typeResources, typeName, "kubernetes");
  if (!h.ok()) return h.error();
  auto objects = store.loadDriverForHandle("kubernetes_driver", *h);
  if (!objects.ok()) {
    return util::Error{fmt::format("kubernetes driver load failed for resource type {}: {}",
                                   typeName, objects.text())};
  }
  // The object must appear with exactly `kind`, so a right name listed under another kind still
  // fails.
  if (auto found = findResource(*objects, objectName, kind); !found.ok()) return found.error();
  return util::Status::Ok();
}

util::Status checkPodManifestBrowse(host::Store& store, const host::ChildHandle& manifestHandle) {
  auto fields = store.loadDriverForHandle("json_driver", manifestHandle);
  if (!fields.ok())
    return util::Error{
        fmt::format("json driver load failed for the pod manifest: {}", fields.text())};
  if (auto r = findResource(*fields, "apiVersion: v1", "kv"); !r.ok()) return r.error();

  // Each openJSON opens the named child of the previous level. fields, then metadata, then
  // annotations must hold "docs: " plus kPodDocsURL, following the layout of kPodManifest.
  auto metadata = openJSON(store, *fields, "metadata", "json driver load failed for pod metadata");
  if (!metadata.ok()) return metadata.error();
  auto annotations =
      openJSON(store, *metadata, "annotations", "json driver load failed for pod annotations");
  if (!annotations.ok()) return annotations.error();
  if (auto r = findResource(*annotations, fmt::format("docs: {}", kPodDocsURL), "kv"); !r.ok())
    return r.error();

  auto spec = openJSON(store, *fields, "spec", "json driver load failed for pod spec");
  if (!spec.ok()) return spec.error();
  auto containers =
      openJSON(store, *spec, "containers", "json driver load failed for pod spec containers");
  if (!containers.ok()) return containers.error();
  // Array elements are listed as rows named by their index in brackets, so "[0]" is the first
  // container, whose image row closes the walk.
  auto first =
      openJSON(store, *containers, "[0]", "json driver load failed for the first pod container");
  if (!first.ok()) return first.error();
  if (auto r = findResource(*first, "image: quorvane/pod:latest", "kv"); !r.ok()) return r.error();
  return util::Status::Ok();
}

}  // namespace host_selftest
