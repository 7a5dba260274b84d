/*
 * Tests the kubectl runner: reading the limits and kubeconfig from the environment, the checks on
 * option values and positional arguments, the read-only allowlist, the rewritten environment, and
 * bounded runs against a fake kubectl in a temporary directory. ScopedEnv sets variables for one
 * scope and restores them, so each case can steer QUORVANE_KUBECTL, KUBECONFIG and the limits
 * without leaking into the next. The fake answers a joined argument string registered with On, and
 * Calls and Kubeconfigs read back what it saw, so tests check both the returned text and what
 * actually reached the process.
 */
#include "drivers/kubernetes_driver/kubectl_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "drivers/driverlib/runtime.h"
#include "tests/support/fake_kubectl.h"

namespace kubernetes_driver {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;

// Sets variables for the life of the object and puts the old values back.
class ScopedEnv {
 public:
  // Each prior value is saved before it is overwritten, with nullopt for a variable that was
  // unset; a nullopt in `vars` unsets the variable for the scope.
  ScopedEnv(const std::map<std::string, std::optional<std::string>>& vars) {
    for (const auto& [k, v] : vars) {
      const char* old = std::getenv(k.c_str());
      saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
      Set(k, v);
    }
  }
  // Restoring uses the saved values, so a variable that was unset before the scope is unset again
  // rather than left empty.
  ~ScopedEnv() {
    for (auto& [k, v] : saved_) Set(k, v);
  }

 private:
  // The overwrite flag 1 makes setenv replace an existing value instead of keeping it.
  static void Set(const std::string& k, const std::optional<std::string>& v) {
    if (v) {
      setenv(k.c_str(), v->c_str(), 1);
    } else {
      unsetenv(k.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// Each case sets all three variables (nullopt leaves one unset) and expects either "ok results
// bytes kubeconfig" or the exact error. The cases show an empty value acting as unset, "+7"
// accepted, a leading blank and a 20-digit value that overflows int64 rejected, a kubeconfig of
// exactly 4096 bytes accepted, and, with all three bad, only the max-results error reported
// because it is read first.
TEST(KubernetesConfig, SettingsAndTheirErrors) {
  struct Case {
    std::optional<std::string> results, bytes, kubeconfig;
    std::string want;  // "ok r b k" or the error text
  };
  // One byte over maxKubernetesSelectionBytes, so only this kubeconfig is refused.
  const std::string long_path(4097, 'k');
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "ok 500 8388608 "},
      {"", "", "", "ok 500 8388608 "},
      {"+7", "10", "/tmp/kc", "ok 7 10 /tmp/kc"},
      {std::string(4096, 'k').substr(0, 0) + "3", "1", std::string(4096, 'k'),
       "ok 3 1 " + std::string(4096, 'k')},
      {"0", "10", std::nullopt,
       "cannot configure kubernetes browsing: expected QUORVANE_KUBERNETES_MAX_RESULTS to be a "
       "positive integer, got "
       "\"0\""},
      {" 5", "10", std::nullopt,
       "cannot configure kubernetes browsing: expected QUORVANE_KUBERNETES_MAX_RESULTS to be a "
       "positive integer, got "
       "\" 5\""},
      {"5", "-1", std::nullopt,
       "cannot configure kubernetes browsing: expected QUORVANE_KUBERNETES_MAX_OUTPUT_BYTES to be "
       "a positive byte "
       "count, got \"-1\""},
      {"5", "99999999999999999999", std::nullopt,
       "cannot configure kubernetes browsing: expected QUORVANE_KUBERNETES_MAX_OUTPUT_BYTES to be "
       "a positive byte "
       "count, got \"99999999999999999999\""},
      {"x", "-1", std::string(4097, 'k'),  // the first failure wins
       "cannot configure kubernetes browsing: expected QUORVANE_KUBERNETES_MAX_RESULTS to be a "
       "positive integer, got "
       "\"x\""},
      {std::nullopt, std::nullopt, long_path,
       "invalid kubernetes QUORVANE_KUBECONFIG: received 4097 bytes, but selections are limited to "
       "4096 bytes"},
  };
  // A fresh ScopedEnv per case restores the environment before the next case sets its own values.
  for (const Case& c : cases) {
    ScopedEnv env({{"QUORVANE_KUBERNETES_MAX_RESULTS", c.results},
                   {"QUORVANE_KUBERNETES_MAX_OUTPUT_BYTES", c.bytes},
                   {"QUORVANE_KUBECONFIG", c.kubeconfig}});
    auto cfg = resolveKubernetesConfig();
    // On failure the error text is compared whole, so a change in wording fails the case.
    std::string got = cfg.ok() ? "ok " + std::to_string(cfg->maxResults) + " " +
                                     std::to_string(cfg->maxOutputBytes) + " " + cfg->kubeconfig
                               : cfg.text();
    EXPECT_EQ(got, c.want);
  }
}

// Option values may be empty and may reach exactly 4096 bytes; only a NUL is refused, shown
// escaped as \x00 in the message. An ok status has empty text, which is why accepted positionals
// expect "".
TEST(KubernetesSelections, ValidateAndSafePositional) {
  EXPECT_TRUE(validateSelection("", "context").ok());
  EXPECT_TRUE(validateSelection(std::string(4096, 'c'), "context").ok());
  EXPECT_EQ(validateSelection(std::string("a\0b", 3), "namespace").text(),
            "invalid kubernetes namespace \"a\\x00b\": selections cannot contain a NUL byte");

  // Dots, slashes and non-ASCII bytes pass; emptiness, length, a leading '-' and any blank or
  // newline each give their own message.
  const std::pair<std::string, std::string> positional[] = {
      {"pods", ""},
      {"deployments.apps", ""},
      {"a/b", ""},
      {"pöd-ü", ""},
      {"", "cannot run kubectl: expected a non-empty kubernetes object name"},
      {std::string(4097, 'p'),
       "cannot run kubectl: the kubernetes object name is 4097 bytes, but selections are limited "
       "to 4096 bytes"},
      {"--all-namespaces",
       "cannot run kubectl: the kubernetes object name \"--all-namespaces\" starts with '-', which "
       "kubectl could "
       "misread as a flag"},
      {"a b",
       "cannot run kubectl: the kubernetes object name \"a b\" contains whitespace, which is never "
       "valid in a "
       "kubernetes identifier"},
      {"a\nb",
       "cannot run kubectl: the kubernetes object name \"a\\nb\" contains whitespace, which is "
       "never valid in a "
       "kubernetes identifier"},
  };
  for (const auto& [value, want] : positional) {
    EXPECT_EQ(safePositional(value, "kubernetes object name").text(), want) << value;
  }
}

// Only the first argument, and the second after "config", decide: "delete" as a later argument is
// allowed, while "GET" is refused because the match is case-sensitive and bare "config" is refused
// like "config view".
TEST(KubernetesAllowlist, RefusesEverythingButTheReadOnlyCalls) {
  const std::vector<std::string> allowed[] = {{"get", "pods"},
                                              {"api-resources"},
                                              {"config", "get-contexts", "-o", "name"},
                                              {"get", "--context=x", "delete"}};
  for (const auto& args : allowed) EXPECT_NO_THROW(assertReadOnlyInvocation(args));

  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{}, "kubectl invocation blocked: expected a subcommand, got no arguments at all"},
      {{"delete", "pod", "x"},
       "kubectl invocation blocked: subcommand \"delete\" is not in the read-only allowlist (get, "
       "api-resources, "
       "config get-contexts); refusing to run \"delete pod x\""},
      {{"GET", "pods"},
       "kubectl invocation blocked: subcommand \"GET\" is not in the read-only allowlist (get, "
       "api-resources, config "
       "get-contexts); refusing to run \"GET pods\""},
      {{"config", "view"},
       "kubectl invocation blocked: only \"config get-contexts\" is allowed under the config "
       "subcommand; refusing to "
       "run \"config view\""},
      {{"config"},
       "kubectl invocation blocked: only \"config get-contexts\" is allowed under the config "
       "subcommand; refusing to "
       "run \"config\""},
  };
  // A refused call must throw driverlib::Panic; returning normally reaches ADD_FAILURE with the
  // joined arguments.
  for (const auto& [args, want] : refused) {
    try {
      assertReadOnlyInvocation(args);
      ADD_FAILURE() << "not refused: " << process::JoinArgs(args);
    } catch (const driverlib::Panic& p) {
      EXPECT_EQ(p.what(), want);
    }
  }
}

// KUBECONFIG_EXTRA shares the prefix, so keeping it shows the inherited entry is removed by its
// full name; exactly one KUBECONFIG= entry may remain, and it must be last.
TEST(KubernetesEnvironment, ReplacesTheVariableAndPutsItLast) {
  ScopedEnv env({{"KUBECONFIG", "/inherited"}, {"KUBECONFIG_EXTRA", "keep"}});
  auto out = environmentWith("KUBECONFIG", "/mine");
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), "KUBECONFIG=/mine");
  EXPECT_EQ(std::count_if(out.begin(), out.end(),
                          [](const std::string& e) { return e.starts_with("KUBECONFIG="); }),
            1);
  EXPECT_NE(std::find(out.begin(), out.end(), "KUBECONFIG_EXTRA=keep"), out.end());
}

// Members are built in declaration order: the directory, the fake inside it, then the environment
// that points QUORVANE_KUBECTL at the fake's path.
class RunKubectlTest : public ::testing::Test {
 protected:
  itest::TempDir dir_;
  itest::FakeKubectl kubectl_{dir_};
  ScopedEnv env_{{{"QUORVANE_KUBECTL", kubectl_.path()}, {"KUBECONFIG", "/inherited"}}};
  kubernetesConfig cfg_;
};

// With cfg_.kubeconfig empty the inherited KUBECONFIG reaches kubectl; once set, the setting
// replaces it for the next run.
TEST_F(RunKubectlTest, KubeconfigIsInheritedOrReplaced) {
  kubectl_.On("get pods -o name", "pod/a\n");
  EXPECT_EQ(runReadOnlyKubectl(cfg_, {"get", "pods", "-o", "name"}).value(), "pod/a\n");
  cfg_.kubeconfig = "/from/setting";
  EXPECT_EQ(runReadOnlyKubectl(cfg_, {"get", "pods", "-o", "name"}).value(), "pod/a\n");
  EXPECT_THAT(kubectl_.Kubeconfigs(), ElementsAre("/inherited 1", "/from/setting 1"));
  EXPECT_THAT(kubectl_.Calls(), ElementsAre("get pods -o name", "get pods -o name"));
}

// A get with output still fails on exit 1, and the stderr in the message is trimmed of its leading
// blanks and newline; "6 stdout bytes" counts "pod/a\n". With the limit at 10, 13 bytes on stdout
// or on stderr are errors even after a zero exit.
TEST_F(RunKubectlTest, FailuresAndLimits) {
  kubectl_.On("get pods", "pod/a\n", 1, "  Error from server (Forbidden): pods is forbidden\n");
  kubectl_.On("get quiet", "", 2);
  kubectl_.On("get big", "0123456789abc");
  kubectl_.On("get noisy", "", 0, "0123456789abc");
  EXPECT_EQ(runReadOnlyKubectl(cfg_, {"get", "pods"}).text(),
            "kubectl get pods failed while reading kubernetes data: expected a zero exit, got exit "
            "status 1 with 6 "
            "stdout bytes: Error from server (Forbidden): pods is forbidden");
  EXPECT_THAT(runReadOnlyKubectl(cfg_, {"get", "quiet"}).text(),
              EndsWith("got exit status 2 with 0 stdout bytes: "));
  cfg_.maxOutputBytes = 10;
  EXPECT_EQ(runReadOnlyKubectl(cfg_, {"get", "big"}).text(),
            "kubectl get big produced 13 stdout bytes while reading kubernetes data, exceeding "
            "QUORVANE_KUBERNETES_MAX_OUTPUT_BYTES=10");
  EXPECT_EQ(runReadOnlyKubectl(cfg_, {"get", "noisy"}).text(),
            "kubectl get noisy produced 13 stderr bytes while reading kubernetes data, exceeding "
            "QUORVANE_KUBERNETES_MAX_OUTPUT_BYTES=10");
}

// A failed api-resources that printed lines returns them; one that printed nothing keeps the
// ordinary failure message.
TEST_F(RunKubectlTest, ApiResourcesMayFailPartly) {
  kubectl_.On("api-resources --verbs=list", "pods\nservices\n", 1,
              "unable to retrieve the complete list\n");
  kubectl_.On("api-resources --none", "", 1, "nothing at all\n");
  EXPECT_EQ(runReadOnlyKubectl(cfg_, {"api-resources", "--verbs=list"}).value(),
            "pods\nservices\n");
  EXPECT_EQ(runReadOnlyKubectl(cfg_, {"api-resources", "--none"}).text(),
            "kubectl api-resources --none failed while reading kubernetes data: expected a zero "
            "exit, got exit status "
            "1 with 0 stdout bytes: nothing at all");
}

// The second run fails at lookup and the fake records only the first call, showing
// QUORVANE_KUBECTL is resolved on every run rather than cached.
TEST_F(RunKubectlTest, MissingExecutableIsLookedUpEveryRun) {
  kubectl_.On("get pods", "pod/a\n");
  ASSERT_TRUE(runReadOnlyKubectl(cfg_, {"get", "pods"}).ok());
  ScopedEnv gone({{"QUORVANE_KUBECTL", dir_.path() + "/missing"}});
  EXPECT_EQ(runReadOnlyKubectl(cfg_, {"get", "pods"}).text(),
            "cannot find a usable kubectl executable: looked for \"" + dir_.path() +
                "/missing\" (set QUORVANE_KUBECTL to override), got: exec: " + dir_.path() +
                "/missing: no such file or directory");
  EXPECT_EQ(kubectl_.Calls().size(), 1u);
}

// The fake is asked to wait past the shortened 500ms limit; the killed run reports zero stdout
// bytes although the fake would have printed "late\n".
TEST_F(RunKubectlTest, ARunPastTheTimeLimitFails) {
  kubectl_.On("get slow", "late\n", 0, "", 30);
  cfg_.timeLimit = std::chrono::milliseconds(500);
  EXPECT_EQ(runReadOnlyKubectl(cfg_, {"get", "slow"}).text(),
            "kubectl get slow failed while reading kubernetes data: expected a zero exit, got "
            "killed after the time "
            "limit of 500ms with 0 stdout bytes: ");
}

// The allowlist throws before any process starts, so the fake records no call.
TEST_F(RunKubectlTest, RefusedCallStartsNothing) {
  EXPECT_THROW((void)runReadOnlyKubectl(cfg_, {"delete", "pods"}),
               driverlib::Panic);  // throws: no result
  EXPECT_TRUE(kubectl_.Calls().empty());
}

}  // namespace
}  // namespace kubernetes_driver
