/*
 * Builds a shell script that stands in for kubectl, and afterwards checks that the calls it logged
 * only read. The script appends each invocation's arguments as one line to a log file, exits 4
 * unless KUBECONFIG equals the expected path, answers each invocation listed by answers with a
 * canned action, and exits 3 on any other. auditKubectlCallLog then reads that log and accepts
 * only get, api-resources and config get-contexts calls, requiring at least one.
 */
#include "host_selftest/fake_kubectl.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "host_selftest/fixtures.h"
#include "util/files.h"
#include "util/format.h"
#include "util/text.h"

namespace host_selftest {
namespace {

constexpr std::string_view kContext = "--context=quorvane-test-context";
constexpr std::string_view kNamespaced = "--context=quorvane-test-context --namespace=quorvane-ns";

// invocation is matched exactly against the script's joined arguments; action is the shell command
// run for it.
struct Answer {
  std::string invocation;
  std::string action;
};

// printf with each line ended by a newline; the lines hold no quote, "%" or "\".
std::string printLines(const std::vector<std::string_view>& lines) {
  // Example: {"a", "b"} gives printf 'a\nb\n', where each C++ "\\n" puts a backslash-n in the
  // format for printf to turn into a newline.
  std::string out = "printf '";
  for (std::string_view l : lines) {
    out += l;
    out += "\\n";
  }
  out += "'";
  return out;
}

std::vector<Answer> answers() {
  const std::string c(kContext);
  const std::string n(kNamespaced);
  // Each namespaced object type answers its -o name listing with one object line.
  auto objects = [&](std::string_view type, std::string_view line) {
    return Answer{fmt::format("get {} {} -o name", n, type), printLines({line})};
  };
  const std::string widgetLine = "widget/quorvane-widget";
  // The pod manifest is printf's argument rather than its format, so a % or backslash in it prints
  // unchanged; asking for the blocked secret's manifest instead writes to stderr and exits 5.
  return {
      {"config get-contexts -o name",
       printLines({"second-test-context", "quorvane-test-context", "quorvane-test-context"})},
      {fmt::format("get {} namespaces -o name", c),
       printLines({"namespace/quorvane-ns", "namespace/kube-system"})},
      {fmt::format("api-resources {} --verbs=list --namespaced=true -o name", c),
       printLines({kWidgetType, "services", "secrets", "replicasets.apps", "pods", "jobs.batch",
                   "deployments.apps", "daemonsets.apps", "cronjobs.batch", "configmaps",
                   "statefulsets.apps"})},
      {fmt::format("api-resources {} --verbs=list --namespaced=false -o name", c),
       printLines({"nodes"})},
      objects("pods", "pod/quorvane-pod"),
      {fmt::format("get {} pods quorvane-pod -o json", n),
       "printf '%s' " + shellQuote(kPodManifest)},
      objects("deployments.apps", "deployment/quorvane-deployment"),
      objects("statefulsets.apps", "statefulset/quorvane-statefulset"),
      objects("daemonsets.apps", "daemonset/quorvane-daemonset"),
      objects("replicasets.apps", "replicaset/quorvane-replicaset"),
      objects("jobs.batch", "job/quorvane-job"),
      objects("cronjobs.batch", "cronjob/quorvane-cronjob"),
      objects("services", "service/quorvane-service"),
      objects("configmaps", "configmap/quorvane-config"),
      objects("secrets", "secret/blocked-secret"),
      {fmt::format("get {} secrets blocked-secret -o json", n),
       "echo 'access denied by the test credential' >&2; exit 5"},
      objects(kWidgetType, widgetLine),
      {fmt::format("get {} nodes -o name", c), printLines({"node/quorvane-node"})},
  };
}

// The words of a line, split at runs of white space.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  while (!line.empty()) {
    line = util::TrimSpace(line);
    if (line.empty()) break;
    size_t end = 0;
    // Scans by decoded rune so that any character util::IsSpace accepts, not only ASCII blanks,
    // ends a word; for example "get  pods" gives "get" and "pods".
    while (end < line.size()) {
      util::Rune r = util::DecodeRune(line.substr(end));
      if (util::IsSpace(r.cp)) break;
      end += r.size;
    }
    out.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
  return out;
}

}  // namespace

std::string shellQuote(std::string_view s) {
  std::string out = "'";
  for (char ch : s) {
    if (ch == '\'') {
      // Each quote closes the quoted text, adds an escaped quote and reopens it: it's becomes
      // 'it'\''s'.
      out += "'\\''";
    } else {
      out += ch;
    }
  }
  out += '\'';
  return out;
}

std::string fakeKubectlScript(std::string_view logPath, std::string_view kubeconfigPath) {
  const std::string kubeconfig = shellQuote(kubeconfigPath);
  std::string s = "#!/bin/sh\n";
  // Logs "$*", the arguments joined by single spaces, as printf's argument rather than its format,
  // so a % in them is written unchanged.
  s += "printf '%s\\n' \"$*\" >> " + shellQuote(logPath) + "\n";
  // The path is its own quoted word beside the double-quoted text, never inside it.
  s += "if [ \"$KUBECONFIG\" != " + kubeconfig + " ]; then echo \"expected KUBECONFIG=\"" +
       kubeconfig + "\", got $KUBECONFIG\" >&2; exit 4; fi\n";
  s += "case \"$*\" in\n";
  // Quoting each invocation makes its case pattern match literally, so a *, ? or [ in it is no
  // wildcard.
  for (const Answer& a : answers()) s += shellQuote(a.invocation) + ") " + a.action + " ;;\n";
  s += "*) echo \"fake kubectl refusing unsupported invocation: $*\" >&2; exit 3 ;;\n";
  s += "esac\n";
  return s;
}

util::Status auditKubectlCallLog(const std::string& logPath) {
  auto log = util::ReadFile(logPath);
  if (!log.ok()) {
    return util::Error{
        fmt::format("cannot read the fake kubectl call log {}: {}", logPath, log.text())};
  }
  int calls = 0;
  std::string_view rest = *log;
  while (true) {
    const size_t nl = rest.find('\n');
    // substr with npos takes the rest, so a last line without a trailing newline is still checked.
    std::string_view line = util::TrimSpace(rest.substr(0, nl));
    if (!line.empty()) {
      std::vector<std::string_view> f = fields(line);
      const bool allowed = f[0] == "get" || f[0] == "api-resources" ||
                           (f[0] == "config" && f.size() > 1 && f[1] == "get-contexts");
      if (!allowed) {
        return util::Error{
            fmt::format("read-only violation: the kubernetes driver ran kubectl {}, but only get, "
                        "api-resources and config "
                        "get-contexts are allowed",
                        util::Quote(line))};
      }
      ++calls;
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // A log with no calls fails as well, so a walk that never reached the fake does not pass the
  // audit.
  if (calls == 0) {
    return util::Error{
        fmt::format("read-only audit found no kubectl calls in {}: expected the kubernetes walk to "
                    "invoke the fake kubectl",
                    logPath)};
  }
  return util::Status::Ok();
}

}  // namespace host_selftest
