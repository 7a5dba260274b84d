/*
 * Walks the fixture tree through the run's Store the way a client browses it: each level is found
 * as a row, then opened with a driver on that row's handle, and the first failure is returned.
 * runWalk runs three stages in order, sharing the Store. walkFiles loads the root and the fixture
 * directory and checks git browsing and the note's bytes and links. walkArchives opens the zip and
 * its nested zip, then an uploaded copy whose unload must drop its blob and handles.
 * walkKubernetes descends through contexts, namespaces, pods, nodes and secrets, tries
 * environment-set limits, hides the entry without kubectl, and audits the kubectl log.
 */
#include "host_selftest/walk.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "git_selftest/git_selftest.h"
#include "host_selftest/fake_kubectl.h"
#include "host_selftest/fixtures.h"
#include "host_selftest/kubernetes_checks.h"
#include "selftest_support/finders.h"
#include "util/format.h"
#include "util/paths.h"
#include "util/syserr.h"

namespace host_selftest {

using selftest_support::findResource;
using selftest_support::findResourceHandle;
using selftest_support::rowsText;

namespace {

using Rows = std::vector<host::Resource>;

// Opens `driver` on `h`; a failed load becomes `failure` followed by its error.
util::Result<Rows> open(host::Store& store, std::string_view driver, const host::ChildHandle& h,
                        std::string_view failure) {
  // On success the driver's rows are passed through unchanged; only the failure text gets the
  // caller's prefix.
  auto rows = store.loadDriverForHandle(driver, h);
  if (!rows.ok()) return util::Error{fmt::format("{}: {}", failure, rows.text())};
  return rows;
}

util::Status setEnv(const char* name, const char* value) {
  // The third argument 1 makes setenv overwrite an existing value; on failure errno names the
  // cause.
  if (::setenv(name, value, 1) != 0) return util::SysError("setenv", name, errno);
  return util::Status::Ok();
}

bool isErrorContaining(const host::Resource& r, std::string_view text) {
  // Error rows carry their message in the name, so a substring of the name identifies which error
  // it is.
  return r.kind == "error" && r.name.find(text) != std::string::npos;
}

// The rows of the directory tree: root, the fixture directory, the note.
util::Result<Rows> walkFiles(const walkInputs& in, Rows* rootRows) {
  host::Store& store = in.store;
  // The Store's root directory is pointed at the run's home before the root is first loaded.
  store.rootDirectory = in.home;
  auto root = store.loadRootDriver();
  if (!root.ok()) return util::Error{fmt::format("root driver load failed: {}", root.text())};
  *rootRows = *root;

  // Every later row in this stage is reached through this handle, which the Store must hold.
  auto fixtureHandle = findResourceHandle(store, *root, in.fixtureName, "directory");
  if (!fixtureHandle.ok()) return fixtureHandle.error();
  auto fixture = open(store, "directory_driver", *fixtureHandle,
                      fmt::format("directory driver load failed for fixture {}", in.fixtureName));
  if (!fixture.ok()) return fixture.error();
  // Git browsing is checked on the fixture listing before the note is read.
  if (auto s = git_selftest::checkGitBrowse(store, *fixture); !s.ok()) return s.error();

  auto note = findResourceHandle(store, *fixture, "note.txt", "text");
  if (!note.ok()) return note.error();
  // Offset 0 with length -1 fetches the whole child, as it does for the pod manifest below.
  auto bytes = store.serveChildRange(*note, 0, -1);
  if (!bytes.ok())
    return util::Error{fmt::format("cannot fetch note.txt through handle stack: {}", bytes.text())};
  if (*bytes != kNoteText) {
    return util::Error{fmt::format("note.txt data mismatch: got {} expected {}",
                                   util::Quote(*bytes), util::Quote(kNoteText))};
  }
  // The note's listing under the text driver must contain its URL as a url row.
  auto links = open(store, "text_driver", *note, "text driver load failed for note.txt");
  if (!links.ok()) return links.error();
  if (auto r = findResource(*links, kNoteURL, "url"); !r.ok()) return r.error();
  // The fixture listing goes back to runWalk for walkArchives, which finds archive.zip in it.
  return fixture;
}

util::Status walkArchives(const walkInputs& in, const Rows& fixture) {
  host::Store& store = in.store;
  auto archive = findResourceHandle(store, fixture, "archive.zip", "archive");
  if (!archive.ok()) return archive.error();
  auto entries = open(store, "zip_driver", *archive, "zip driver load failed for archive.zip");
  if (!entries.ok()) return entries.error();
  // inner.txt only has to resolve to a held handle; its contents are not read.
  if (auto h = findResourceHandle(store, *entries, "inner.txt", "text"); !h.ok()) return h.error();
  auto nested = findResourceHandle(store, *entries, "nested.zip", "archive");
  if (!nested.ok()) return nested.error();
  // nested.zip is opened with the zip driver again, one handle deeper in the stack.
  auto deep = open(store, "zip_driver", *nested, "zip driver load failed for nested.zip");
  if (!deep.ok()) return deep.error();
  if (auto h = findResourceHandle(store, *deep, "deep.txt", "text"); !h.ok()) return h.error();

  // An upload lives exactly as long as the instance opened on it.
  auto upload = store.putBlob(in.topZip);
  if (!upload.ok())
    return util::Error{fmt::format("cannot retain uploaded zip fixture: {}", upload.text())};
  // The same archive bytes, this time loaded from an uploaded blob rather than a handle.
  auto uploaded = store.loadDriverForBlob("zip_driver", *upload);
  if (!uploaded.ok()) {
    return util::Error{
        fmt::format("zip driver load failed for uploaded blob {}: {}", *upload, uploaded.text())};
  }
  auto uploadedNested = findResourceHandle(store, *uploaded, "nested.zip", "archive");
  if (!uploadedNested.ok()) return uploadedNested.error();
  // The instance to stop is named from the driver and the blob id.
  const std::string instance = host::driverInstanceName("zip_driver", *upload);
  if (!store.stopDriver(instance))
    return util::Error{fmt::format("cannot unload uploaded zip session {}", instance)};
  // After the stop, neither the blob nor a handle created inside the session may remain.
  if (store.getBlob(*upload) != nullptr) {
    return util::Error{
        fmt::format("unloading uploaded zip session {} retained blob {}", instance, *upload)};
  }
  if (store.getHandle(uploadedNested->hid)) {
    return util::Error{fmt::format("unloading uploaded zip session {} retained handle {}", instance,
                                   uploadedNested->hid)};
  }
  return util::Status::Ok();
}

util::Status walkKubernetes(const walkInputs& in, const Rows& rootRows) {
  host::Store& store = in.store;
  // The kubernetes row comes from the root listing that walkFiles saved.
  auto kubernetes = findResourceHandle(store, rootRows, "kubernetes", "kubernetes");
  if (!kubernetes.ok()) return kubernetes.error();
  auto contexts = open(store, "kubernetes_driver", *kubernetes,
                       "kubernetes driver load failed for the kubernetes root");
  if (!contexts.ok()) return contexts.error();
  // The fake kubectl's contexts must come back sorted and without duplicates, exactly these two.
  if (contexts->size() != 2 || (*contexts)[0].name != "quorvane-test-context" ||
      (*contexts)[1].name != "second-test-context") {
    return util::Error{fmt::format("kubernetes contexts were not sorted and deduplicated: got {}",
                                   rowsText(*contexts))};
  }

  auto context = findResourceHandle(store, *contexts, "quorvane-test-context", "kubernetes");
  if (!context.ok()) return context.error();
  auto namespaces = open(store, "kubernetes_driver", *context,
                         "kubernetes driver load failed for context quorvane-test-context");
  if (!namespaces.ok()) return namespaces.error();
  auto ns = findResourceHandle(store, *namespaces, "quorvane-ns", "kubernetes");
  if (!ns.ok()) return ns.error();
  auto types = open(store, "kubernetes_driver", *ns,
                    "kubernetes driver load failed for namespace quorvane-ns");
  if (!types.ok()) return types.error();

  // The pod: its manifest as kubectl printed it, whole and in part, and its view.
  auto podsType = findResourceHandle(store, *types, "pods", "kubernetes");
  if (!podsType.ok()) return podsType.error();
  auto pods = open(store, "kubernetes_driver", *podsType,
                   "kubernetes driver load failed for resource type pods");
  if (!pods.ok()) return pods.error();
  auto pod = findResourceHandle(store, *pods, "quorvane-pod", "k8s-pod");
  if (!pod.ok()) return pod.error();
  auto manifest = store.serveChildRange(*pod, 0, -1);
  if (!manifest.ok()) {
    return util::Error{fmt::format(
        "cannot fetch the pod manifest through the kubernetes handle stack: {}", manifest.text())};
  }
  if (*manifest != kPodManifest) {
    return util::Error{fmt::format("pod manifest mismatch: got {} expected {}",
                                   util::Quote(*manifest), util::Quote(kPodManifest))};
  }
  // Offset 9, length 8: the result must be the 8 characters of kSlice, which shows a range is
  // served from inside the manifest rather than from its start.
  auto slice = store.serveChildRange(*pod, 9, 8);
  if (!slice.ok()) {
    return util::Error{fmt::format(
        "cannot fetch a pod manifest slice through the kubernetes handle stack: {}", slice.text())};
  }
  constexpr std::string_view kSlice = R"(ion":"v1)";
  if (*slice != kSlice) {
    return util::Error{fmt::format("pod manifest slice mismatch: got {} expected {}",
                                   util::Quote(*slice), util::Quote(kSlice))};
  }
  auto podView = open(store, "k8s_pod_driver", *pod, "pod driver load failed for quorvane-pod");
  if (!podView.ok()) return podView.error();
  // Each of these facts must appear as a kv row of the pod view.
  for (std::string_view name : {"phase: Running", "node: quorvane-node", "restarts: 2"}) {
    if (auto r = findResource(*podView, name, "kv"); !r.ok()) return r.error();
  }
  // The container row's name is its one-line summary; its fields are then listed by the json
  // driver.
  auto container = findResourceHandle(
      store, *podView, "container main: quorvane/pod:latest (ready true, restarts 2)", "json");
  if (!container.ok()) return container.error();
  auto containerFields =
      open(store, "json_driver", *container, "json driver load failed for the pod container child");
  if (!containerFields.ok()) return containerFields.error();
  if (auto r = findResource(*containerFields, "image: quorvane/pod:latest", "kv"); !r.ok())
    return r.error();
  auto manifestRow = findResourceHandle(store, *podView, "[manifest]", "json");
  if (!manifestRow.ok()) return manifestRow.error();
  // checkPodManifestBrowse returns a Status, so its failure is passed on as is.
  if (auto s = checkPodManifestBrowse(store, *manifestRow); !s.ok()) return s;

  // Cluster-scoped types, and the row kind of every namespaced object type.
  auto cluster = findResourceHandle(store, *namespaces, "[cluster-scoped]", "kubernetes");
  if (!cluster.ok()) return cluster.error();
  auto clusterTypes = open(store, "kubernetes_driver", *cluster,
                           "kubernetes driver load failed for the cluster-scoped entry");
  if (!clusterTypes.ok()) return clusterTypes.error();
  auto nodesType = findResourceHandle(store, *clusterTypes, "nodes", "kubernetes");
  if (!nodesType.ok()) return nodesType.error();
  auto nodes = open(store, "kubernetes_driver", *nodesType,
                    "kubernetes driver load failed for resource type nodes");
  if (!nodes.ok()) return nodes.error();
  if (auto r = findResource(*nodes, "quorvane-node", "k8s-node"); !r.ok()) return r.error();
  // Each case names a namespaced type, an object in it and the row kind that object must have.
  for (const objectKindCase& c : objectKinds) {
    if (auto s = checkKubernetesObjectKind(store, *types, c.typeName, c.objectName, c.kind);
        !s.ok())
      return s;
  }

  // Refused reads show as error rows, not failed loads.
  auto secretsType = findResourceHandle(store, *types, "secrets", "kubernetes");
  if (!secretsType.ok()) return secretsType.error();
  auto secrets = open(store, "kubernetes_driver", *secretsType,
                      "kubernetes driver load failed for resource type secrets");
  if (!secrets.ok()) return secrets.error();
  // The secret is listed with the configmap row kind and opened with that driver.
  auto secret = findResourceHandle(store, *secrets, "blocked-secret", "k8s-configmap");
  if (!secret.ok()) return secret.error();
  auto secretView = open(store, "k8s_configmap_driver", *secret,
                         "configmap driver load failed for blocked secret");
  if (!secretView.ok()) return secretView.error();
  // A refused read must leave one error row with the denial text, while the load itself succeeds.
  if (secretView->size() != 1 ||
      !isErrorContaining((*secretView)[0], "access denied by the test credential")) {
    return util::Error{
        fmt::format("expected the blocked secret manifest error to remain visible, got {}",
                    rowsText(*secretView))};
  }
  auto unreachable = findResourceHandle(store, *contexts, "second-test-context", "kubernetes");
  if (!unreachable.ok()) return unreachable.error();
  auto unreachableRows = open(store, "kubernetes_driver", *unreachable,
                              "kubernetes driver load failed for the unreachable context");
  if (!unreachableRows.ok()) return unreachableRows.error();
  // An unreachable context likewise gives a single error row rather than a failed load.
  if (unreachableRows->size() != 1 || (*unreachableRows)[0].kind != "error") {
    return util::Error{
        fmt::format("expected a single error resource for the unreachable context, got {}",
                    rowsText(*unreachableRows))};
  }

  // Limits, each set for exactly one load.
  if (auto s = setEnv("QUORVANE_KUBERNETES_MAX_RESULTS", "1"); !s.ok()) {
    return util::Error{fmt::format("cannot set bounded kubernetes result count: {}", s.text())};
  }
  auto oneResult = store.loadDriverForHandle("kubernetes_driver", *kubernetes);
  ::unsetenv("QUORVANE_KUBERNETES_MAX_RESULTS");
  if (!oneResult.ok()) {
    return util::Error{
        fmt::format("kubernetes driver load failed with a one-result limit: {}", oneResult.text())};
  }
  // One of two contexts fits: the first sorted context plus a truncation error row, 2 rows in all.
  if (oneResult->size() != 2 || (*oneResult)[0].name != "quorvane-test-context" ||
      !isErrorContaining((*oneResult)[1], "first 1 of 2 kubeconfig contexts")) {
    return util::Error{
        fmt::format("kubernetes result limit did not preserve one sorted result plus a truncation "
                    "error: got {}",
                    rowsText(*oneResult))};
  }
  if (auto s = setEnv("QUORVANE_KUBERNETES_MAX_OUTPUT_BYTES", "10"); !s.ok()) {
    return util::Error{fmt::format("cannot set bounded kubernetes output size: {}", s.text())};
  }
  auto tenBytes = store.loadDriverForHandle("kubernetes_driver", *kubernetes);
  ::unsetenv("QUORVANE_KUBERNETES_MAX_OUTPUT_BYTES");
  if (!tenBytes.ok()) {
    return util::Error{fmt::format("kubernetes driver load failed with a ten-byte output limit: {}",
                                   tenBytes.text())};
  }
  // Ten bytes is too little for any output, so the only row is an error naming the variable and
  // its value.
  if (tenBytes->size() != 1 ||
      !isErrorContaining((*tenBytes)[0], "QUORVANE_KUBERNETES_MAX_OUTPUT_BYTES=10")) {
    return util::Error{fmt::format(
        "kubernetes output limit did not produce an accurate error: got {}", rowsText(*tenBytes))};
  }

  // Without a kubectl the root offers no Kubernetes row.
  const std::string missing = paths::Join(in.fixtureDir, "missing-kubectl");
  if (auto s = setEnv("QUORVANE_KUBECTL", missing.c_str()); !s.ok()) {
    return util::Error{
        fmt::format("cannot point QUORVANE_KUBECTL at a missing kubectl: {}", s.text())};
  }
  auto reloaded = store.loadRootDriver();
  if (!reloaded.ok()) {
    return util::Error{
        fmt::format("root driver reload failed with kubectl unavailable: {}", reloaded.text())};
  }
  // A found kubernetes row here means the root still offered Kubernetes without a usable kubectl.
  if (findResource(*reloaded, "kubernetes", "kubernetes").ok()) {
    return util::Error{
        "the kubernetes entry must be hidden when no kubectl executable can be resolved"};
  }
  // The audit of the kubectl call log is the final check, and its status is the walk's result.
  return auditKubectlCallLog(in.kubectlLogPath);
}

}  // namespace

util::Status runWalk(const walkInputs& in) {
  Rows rootRows;
  // walkFiles fills rootRows, which walkKubernetes needs, so the stages must run in this order.
  auto fixture = walkFiles(in, &rootRows);
  if (!fixture.ok()) return fixture.error();
  if (auto s = walkArchives(in, *fixture); !s.ok()) return s;
  return walkKubernetes(in, rootRows);
}

}  // namespace host_selftest
