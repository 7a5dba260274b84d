/*
 * Builds one level of the tree per call. listLevel picks a lister from which MountState fields are
 * set; each lister runs one read-only kubectl command, outputLines trims, deduplicates, sorts and
 * cuts its output to maxResults, and rowsFromLines turns each kept line into a row and a child
 * entry. A level row's child holds the encoded MountState of the next level, an object row's child
 * is marked isObject with no state, and a row of kind "error" is appended when lines were cut.
 */
#include "drivers/kubernetes_driver/levels.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "util/text.h"

namespace kubernetes_driver {
namespace {

// One row and one child per kept line; `entry` makes the child or fails.
util::Result<Level> rowsFromLines(
    const OutputLines& out, std::string_view description, int64_t limit,
    const std::function<driverlib::Resource(const std::string& line)>& row,
    const std::function<util::Result<childEntry>(const driverlib::Resource&)>& entry,
    Level level = {}) {
  // Rows come out in the sorted order of the lines; two lines giving the same name keep both rows
  // but only the later child.
  for (const std::string& line : out.lines) {
    driverlib::Resource r = row(line);
    auto child = entry(r);
    // The first child that fails to encode aborts the whole level, so no partial listing is
    // returned.
    if (!child.ok()) return child.error();
    level.children[r.name] = std::move(*child);
    level.rows.push_back(std::move(r));
  }
  // The notice uses the distinct count before the cut, after the kept rows, so it is always the
  // last row.
  appendTruncationNotice(&level.rows, description, out.total, limit);
  return level;
}

// Only Context is set; Namespace, Cluster and Type stay at their defaults, which listLevel reads
// as the next level.
MountState withContext(std::string_view context) {
  MountState s;
  s.Context = context;
  return s;
}

// A level child stores the encoded state; an encoding failure is passed up to rowsFromLines.
util::Result<childEntry> levelEntry(const MountState& s) {
  auto bytes = encodeMountState(s);
  if (!bytes.ok()) return bytes.error();
  return childEntry{false, std::move(*bytes)};
}

}  // namespace

// Splits on '\n', trims each piece (dropping a trailing "\r") and skips blanks, then sorts and
// removes duplicates before counting. Example: " b\r\n\na\n  \na\nc" with limit 2 gives pieces b,
// a, a, c, distinct a, b, c, total 3, kept a, b.
OutputLines outputLines(std::string_view output, int64_t limit) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = output.find('\n', start);
    std::string_view piece =
        output.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    piece = util::TrimSpace(piece);
    if (!piece.empty()) lines.emplace_back(piece);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // Sorting first brings equal lines together, which std::unique needs to remove them.
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  OutputLines out;
  out.total = static_cast<int64_t>(lines.size());
  // total is taken before the cut so the notice can report how many were hidden.
  if (out.total > limit) lines.resize(static_cast<size_t>(limit));
  out.lines = std::move(lines);
  return out;
}

std::string_view nameAfterSlash(std::string_view line) {
  size_t slash = line.find('/');
  // Only the first slash splits: "a/b/c" gives "b/c" and "pod/" gives an empty name.
  return slash == std::string_view::npos ? line : line.substr(slash + 1);
}

void appendTruncationNotice(std::vector<driverlib::Resource>* rows, std::string_view description,
                            int64_t total, int64_t limit) {
  // A total equal to the limit adds no notice.
  if (total <= limit) return;
  rows->push_back(
      {fmt::format(
           "showing the first {} of {} {}; increase QUORVANE_KUBERNETES_MAX_RESULTS to see more",
           limit, total, description),
       "error", 0});
}

std::string kindForObjectType(std::string_view type) {
  // With no dot, find returns npos and the whole type is the word; "pods.metrics.k8s.io" gives
  // "pods" and so "k8s-pod". The comparisons are case-sensitive.
  const std::string_view word = type.substr(0, type.find('.'));
  if (word == "pods") return "k8s-pod";
  if (word == "nodes") return "k8s-node";
  if (word == "services") return "k8s-service";
  if (word == "configmaps" || word == "secrets") return "k8s-configmap";
  for (std::string_view w :
       {"deployments", "replicasets", "statefulsets", "daemonsets", "jobs", "cronjobs"}) {
    if (word == w) return "k8s-workload";
  }
  return "json";
}

util::Result<Level> listContexts(const kubernetesConfig& cfg) {
  auto out = runReadOnlyKubectl(cfg, {"config", "get-contexts", "-o", "name"});
  if (!out.ok()) return out.error();
  return rowsFromLines(
      outputLines(*out, cfg.maxResults), "kubeconfig contexts", cfg.maxResults,
      [](const std::string& line) {
        return driverlib::Resource{line, "kubernetes", 0};
      },
      [](const driverlib::Resource& r) { return levelEntry(withContext(r.name)); });
}

// The "[cluster-scoped]" row is added only after kubectl succeeds and goes in first, before the
// namespace rows; it is not counted toward the limit or the notice, which count only namespaces.
util::Result<Level> listContextChildren(const kubernetesConfig& cfg, const MountState& state) {
  auto out =
      runReadOnlyKubectl(cfg, {"get", "--context=" + state.Context, "namespaces", "-o", "name"});
  if (!out.ok()) return out.error();
  Level level;
  MountState scope = withContext(state.Context);
  scope.Cluster = true;
  auto cluster = levelEntry(scope);
  if (!cluster.ok()) return cluster.error();
  level.rows.push_back({"[cluster-scoped]", "kubernetes", 0});
  level.children["[cluster-scoped]"] = std::move(*cluster);
  return rowsFromLines(
      outputLines(*out, cfg.maxResults), "namespaces", cfg.maxResults,
      [](const std::string& line) {
        return driverlib::Resource{std::string(nameAfterSlash(line)), "kubernetes", 0};
      },
      [&](const driverlib::Resource& r) {
        MountState next = withContext(state.Context);
        next.Namespace = r.name;
        return levelEntry(next);
      },
      std::move(level));
}

// Each type's child copies the whole state and adds Type, so a namespace or the cluster flag
// carries forward to the objects level.
util::Result<Level> listResourceTypes(const kubernetesConfig& cfg, const MountState& state,
                                      bool namespaced) {
  auto out = runReadOnlyKubectl(
      cfg, {"api-resources", "--context=" + state.Context, "--verbs=list",
            namespaced ? "--namespaced=true" : "--namespaced=false", "-o", "name"});
  if (!out.ok()) return out.error();
  return rowsFromLines(
      outputLines(*out, cfg.maxResults), "resource types", cfg.maxResults,
      [](const std::string& line) {
        return driverlib::Resource{line, "kubernetes", 0};
      },
      [&](const driverlib::Resource& r) {
        MountState next = state;
        next.Type = r.name;
        return levelEntry(next);
      });
}

util::Result<Level> listObjects(const kubernetesConfig& cfg, const MountState& state) {
  // The type is passed as its own argument, so it must pass safePositional before kubectl runs; a
  // type such as "-A" is refused here.
  if (util::Status s = safePositional(state.Type, "kubernetes resource type"); !s.ok())
    return s.error();
  std::vector<std::string> args = {"get", "--context=" + state.Context};
  // Without a namespace, no --namespace flag is passed, which is how cluster-scoped types are
  // listed.
  if (!state.Namespace.empty()) args.push_back("--namespace=" + state.Namespace);
  args.insert(args.end(), {state.Type, "-o", "name"});
  auto out = runReadOnlyKubectl(cfg, args);
  if (!out.ok()) return out.error();
  // The kind depends only on the type, so it is computed once for all rows.
  const std::string kind = kindForObjectType(state.Type);
  return rowsFromLines(
      outputLines(*out, cfg.maxResults), "objects", cfg.maxResults,
      [&](const std::string& line) {
        return driverlib::Resource{std::string(nameAfterSlash(line)), kind, 0};
      },
      [](const driverlib::Resource&) -> util::Result<childEntry> {
        return childEntry{true, {}};
      });
}

// The checks run in this order: an empty context always lists contexts, a set type lists objects
// whatever else is set, then a namespace, then the cluster flag; a state with only a context lists
// that context's children.
util::Result<Level> listLevel(const kubernetesConfig& cfg, const MountState& state) {
  if (state.Context.empty()) return listContexts(cfg);
  if (!state.Type.empty()) return listObjects(cfg, state);
  if (!state.Namespace.empty()) return listResourceTypes(cfg, state, true);
  if (state.Cluster) return listResourceTypes(cfg, state, false);
  return listContextChildren(cfg, state);
}

}  // namespace kubernetes_driver
