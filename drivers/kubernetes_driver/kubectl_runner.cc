/*
 * Reads kubectl settings from the environment and runs kubectl under read-only limits.
 * resolveKubernetesConfig gathers the result cap, the output byte cap and an optional kubeconfig
 * path, each validated before use. runReadOnlyKubectl checks the argument list against an
 * allowlist, finds the binary, and sets KUBECONFIG in a copied environment when a path was
 * configured. It then caps both output streams and turns the exit status into output or an error.
 * validateSelection and safePositional check chosen values before they reach the command line.
 */
#include "drivers/kubernetes_driver/kubectl_runner.h"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>

#include "drivers/driverlib/runtime.h"
#include "util/env.h"
#include "util/format.h"
#include "util/process.h"
#include "util/text.h"

extern char** environ;

namespace kubernetes_driver {
namespace {

// Adds a prefix naming kubernetes browsing to any error from the environment parse, and passes a
// good value through unchanged.
util::Result<int64_t> PositiveSetting(const char* name, int64_t def, std::string_view kind) {
  auto v = util::PositiveIntFromEnv(name, def, kind);
  if (!v.ok()) return util::Error{"cannot configure kubernetes browsing: " + v.text()};
  return v;
}

bool IsReadOnlySubcommand(std::string_view s) {
  // Only the first argument is tested here; config is narrowed further by the caller.
  return s == "get" || s == "api-resources" || s == "config";
}

}  // namespace

util::Result<int64_t> positiveIntSetting(const char* name, int64_t def) {
  return PositiveSetting(name, def, "integer");
}

util::Result<int64_t> positiveInt64Setting(const char* name, int64_t def) {
  return PositiveSetting(name, def, "byte count");
}

util::Result<kubernetesConfig> resolveKubernetesConfig() {
  kubernetesConfig cfg;
  auto results = positiveIntSetting("QUORVANE_KUBERNETES_MAX_RESULTS", defaultKubernetesMaxResults);
  if (!results.ok()) return results.error();
  cfg.maxResults = *results;
  auto bytes =
      positiveInt64Setting("QUORVANE_KUBERNETES_MAX_OUTPUT_BYTES", defaultKubernetesMaxOutputBytes);
  if (!bytes.ok()) return bytes.error();
  cfg.maxOutputBytes = *bytes;
  cfg.kubeconfig = util::Getenv("QUORVANE_KUBECONFIG");
  // The kubeconfig path is held to the same limits as a selection: bounded size and no NUL byte.
  if (util::Status s = validateSelection(cfg.kubeconfig, "QUORVANE_KUBECONFIG"); !s.ok())
    return s.error();
  return cfg;
}

util::Status validateSelection(std::string_view value, std::string_view name) {
  if (value.size() > maxKubernetesSelectionBytes) {
    return util::Error{fmt::format(
        "invalid kubernetes {}: received {} bytes, but selections are limited to {} bytes", name,
        value.size(), maxKubernetesSelectionBytes)};
  }
  // Values end up in argv or environment strings, which are NUL-terminated, so an embedded NUL
  // would cut them short.
  if (value.find('\0') != std::string_view::npos) {
    return util::Error{fmt::format("invalid kubernetes {} {}: selections cannot contain a NUL byte",
                                   name, util::Quote(value))};
  }
  return util::Status::Ok();
}

util::Status safePositional(std::string_view value, std::string_view description) {
  if (value.empty())
    return util::Error{fmt::format("cannot run kubectl: expected a non-empty {}", description)};
  if (value.size() > maxKubernetesSelectionBytes) {
    return util::Error{fmt::format(
        "cannot run kubectl: the {} is {} bytes, but selections are limited to {} bytes",
        description, value.size(), maxKubernetesSelectionBytes)};
  }
  // Checked after the empty case so front() is valid; "-n" as a pod name would be read as an
  // option.
  if (value.front() == '-') {
    return util::Error{fmt::format(
        "cannot run kubectl: the {} {} starts with '-', which kubectl could misread as a flag",
        description, util::Quote(value))};
  }
  // Spaces, tabs, carriage returns and newlines are rejected; other characters pass.
  if (value.find_first_of(" \t\r\n") != std::string_view::npos) {
    return util::Error{
        fmt::format("cannot run kubectl: the {} {} contains whitespace, which is never valid in a "
                    "kubernetes identifier",
                    description, util::Quote(value))};
  }
  return util::Status::Ok();
}

util::Result<std::string> resolveKubectl() {
  return process::LookPathFromEnv("QUORVANE_KUBECTL", "kubectl", "kubectl");
}

// Throws a Panic rather than returning an error, so a disallowed call never reaches process::Run.
void assertReadOnlyInvocation(const std::vector<std::string>& args) {
  if (args.empty()) {
    throw driverlib::Panic(
        "kubectl invocation blocked: expected a subcommand, got no arguments at all");
  }
  if (!IsReadOnlySubcommand(args[0])) {
    throw driverlib::Panic(
        fmt::format("kubectl invocation blocked: subcommand {} is not in the read-only allowlist "
                    "(get, api-resources, config "
                    "get-contexts); refusing to run {}",
                    util::Quote(args[0]), util::Quote(process::JoinArgs(args))));
  }
  // Under config, only get-contexts is allowed as the second argument. "config view" and a bare
  // "config" both throw, while later arguments are not checked.
  if (args[0] == "config" && (args.size() < 2 || args[1] != "get-contexts")) {
    throw driverlib::Panic(
        fmt::format("kubectl invocation blocked: only \"config get-contexts\" is allowed under the "
                    "config subcommand; refusing "
                    "to run {}",
                    util::Quote(process::JoinArgs(args))));
  }
}

std::vector<std::string> environmentWith(std::string_view name, std::string_view value) {
  const std::string prefix = std::string(name) + "=";
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    // The prefix includes '=', so KUBECONFIG=... is dropped but KUBECONFIG_EXTRA=... is kept. The
    // new entry is appended last, leaving exactly one.
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env.emplace_back(*e);
  }
  env.push_back(prefix + std::string(value));
  return env;
}

void logPartialKubectlFailure(const std::vector<std::string>& args, std::string_view failure,
                              std::string_view stderr_text) {
  driverlib::Diag(fmt::format(
      "kubectl {} reported a partial failure, continuing with its partial output: {}: {}",
      process::JoinArgs(args), failure, util::TrimSpace(stderr_text)));
}

util::Result<std::string> runReadOnlyKubectl(const kubernetesConfig& cfg,
                                             const std::vector<std::string>& args) {
  // Runs first, so a blocked call panics even when no kubectl can be found.
  assertReadOnlyInvocation(args);
  auto path = resolveKubectl();
  if (!path.ok()) return path.error();

  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(*path);
  argv.insert(argv.end(), args.begin(), args.end());
  process::Options opt;
  // Without a configured path, the environment option is left at its default.
  if (!cfg.kubeconfig.empty()) opt.env = environmentWith("KUBECONFIG", cfg.kubeconfig);
  opt.time_limit = cfg.timeLimit;
  boundedBuffer out, err;
  // Both streams share the one byte limit.
  out.limit = err.limit = cfg.maxOutputBytes;
  auto status = process::Run(
      *path, argv, opt, [&](std::string_view c) { out.Write(c); },
      [&](std::string_view c) { err.Write(c); });

  // The caps are checked before the exit status, so too much output is an error even after a
  // successful run.
  if (out.exceeded()) {
    return util::Error{
        fmt::format("kubectl {} produced {} stdout bytes while reading kubernetes data, exceeding "
                    "QUORVANE_KUBERNETES_MAX_OUTPUT_BYTES={}",
                    process::JoinArgs(args), out.total, cfg.maxOutputBytes)};
  }
  if (err.exceeded()) {
    return util::Error{
        fmt::format("kubectl {} produced {} stderr bytes while reading kubernetes data, exceeding "
                    "QUORVANE_KUBERNETES_MAX_OUTPUT_BYTES={}",
                    process::JoinArgs(args), err.total, cfg.maxOutputBytes)};
  }
  if (status.ok() && status->success()) return std::move(out.data);
  // Not started, or ran and failed: both count as a failed run.
  const std::string failure = status.ok() ? status->text() : status.text();
  // Only api-resources keeps partial output, and only when stdout is non-empty. The failure is
  // logged and the output returned as success.
  if (!out.data.empty() && args[0] == "api-resources") {
    logPartialKubectlFailure(args, failure, err.data);
    return std::move(out.data);
  }
  // Every other failure becomes an error carrying the status text, the stdout byte count and the
  // trimmed stderr.
  return util::Error{
      fmt::format("kubectl {} failed while reading kubernetes data: expected a zero exit, got {} "
                  "with {} stdout bytes: {}",
                  process::JoinArgs(args), failure, out.total, util::TrimSpace(err.data))};
}

}  // namespace kubernetes_driver
