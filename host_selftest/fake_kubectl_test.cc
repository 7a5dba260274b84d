/*
 * Runs the generated fake kubectl script as a real /bin/sh child and checks its output, exit
 * status and call log, then tests shellQuote and the log audit on their own. The fixture writes
 * the script into a directory whose name holds quotes, $ and command substitutions. Every run goes
 * through run(), which starts the script from that directory's parent with a chosen KUBECONFIG.
 * Each TEST_F gets a fresh directory and so an empty log, which is why each log comparison lists
 * only the calls of its own test.
 */
#include "host_selftest/fake_kubectl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "host_selftest/fixtures.h"
#include "tests/support/driver_process.h"
#include "util/files.h"
#include "util/process.h"

namespace host_selftest {
namespace {

// The outcome of one script run. code stays -1 when process::Run itself fails, so such a run never
// matches any expected status.
struct Call {
  int code = -1;
  std::string out, err;
};

// A directory name that a shell would act on if it were ever unquoted or
// expanded inside double quotes.
constexpr std::string_view kHostileDir = "it's $HOME `touch backquoted` $(touch substituted) \"q\"";

class FakeKubectl : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script, its log and the kubeconfig all sit inside the hostile directory, so each path
    // reaches the script only as a quoted word.
    dir_ = tmp_.Mkdir(kHostileDir);
    script_ = dir_ + "/fake_kubectl";
    log_ = dir_ + "/kubectl_calls.log";
    kubeconfig_ = dir_ + "/selected-kubeconfig";
    ASSERT_TRUE(util::WriteFile(script_, fakeKubectlScript(log_, kubeconfig_), 0700).ok());
    ::chmod(script_.c_str(), 0700);
  }

  // Runs the script with argv[0] set to "kubectl" followed by `args`, collecting stdout and stderr
  // separately.
  Call run(const std::vector<std::string>& args, const std::optional<std::string>& kubeconfig) {
    std::vector<std::string> argv = {"kubectl"};
    argv.insert(argv.end(), args.begin(), args.end());
    process::Options opt;
    // The working directory is the hostile directory's parent, so a file made by a stray `touch`
    // would land here, where HostilePathRunsNothing looks.
    opt.dir = tmp_.path();
    // std::nullopt is expected to reach the script as an empty value, as
    // RefusesAnotherKubeconfigAfterLoggingTheCall checks in the message.
    opt.env = itest::EnvironmentWith({{"KUBECONFIG", kubeconfig}});
    Call c;
    auto st = process::Run(
        script_, argv, opt, [&](std::string_view s) { c.out += s; },
        [&](std::string_view s) { c.err += s; });
    EXPECT_TRUE(st.ok()) << st.text();
    // A death by signal is folded into the code as a shell does: signal 9 gives 128 + 9 = 137.
    if (st.ok()) c.code = st->signal != 0 ? 128 + st->signal : st->code;
    return c;
  }

  itest::TempDir tmp_;
  std::string dir_, script_, log_, kubeconfig_;
};

// Each case runs once with the selected kubeconfig. The log must then list every case in order,
// including the refused ones with status 3, because the script logs a call before it decides.
TEST_F(FakeKubectl, AnswersTheWalksInvocations) {
  const std::string c = "--context=quorvane-test-context";
  const std::string n = "--namespace=quorvane-ns";
  const struct {
    std::vector<std::string> args;
    std::string out, err;
    int code;
  } cases[] = {
      {{"config", "get-contexts", "-o", "name"},
       "second-test-context\nquorvane-test-context\nquorvane-test-context\n",
       "",
       0},
      {{"get", c, "namespaces", "-o", "name"},
       "namespace/quorvane-ns\nnamespace/kube-system\n",
       "",
       0},
      {{"api-resources", c, "--verbs=list", "--namespaced=false", "-o", "name"}, "nodes\n", "", 0},
      {{"get", c, n, "pods", "quorvane-pod", "-o", "json"}, std::string(kPodManifest), "", 0},
      {{"get", c, n, "widgets.quorvane.test", "-o", "name"}, "widget/quorvane-widget\n", "", 0},
      {{"get", c, n, "secrets", "blocked-secret", "-o", "json"},
       "",
       "access denied by the test credential\n",
       5},
      {{"get", "--context=second-test-context", "namespaces", "-o", "name"},
       "",
       "fake kubectl refusing unsupported invocation: get --context=second-test-context namespaces "
       "-o name\n",
       3},
      {{"delete", c, n, "pods", "quorvane-pod"},
       "",
       "fake kubectl refusing unsupported invocation: delete " + c + " " + n +
           " pods quorvane-pod\n",
       3},
  };
  std::string wantLog;
  for (const auto& k : cases) {
    Call got = run(k.args, kubeconfig_);
    EXPECT_EQ(got.out, k.out) << k.args[0];
    EXPECT_EQ(got.err, k.err) << k.args[0];
    EXPECT_EQ(got.code, k.code) << k.args[0];
    std::string line;
    // Joins the arguments with single blanks, as the script logs them: {"get", c, "namespaces"}
    // gives "get --context=quorvane-test-context namespaces".
    for (const std::string& a : k.args) line += (line.empty() ? "" : " ") + a;
    wantLog += line + "\n";
  }
  // The log is read before the namespaced api-resources call below, so that call is not in
  // wantLog.
  EXPECT_EQ(util::ReadFile(log_).value(), wantLog);

  auto types =
      run({"api-resources", c, "--verbs=list", "--namespaced=true", "-o", "name"}, kubeconfig_);
  EXPECT_EQ(types.out,
            "widgets.quorvane.test\nservices\nsecrets\nreplicasets.apps\npods\njobs."
            "batch\ndeployments.apps\n"
            "daemonsets.apps\ncronjobs.batch\nconfigmaps\nstatefulsets.apps\n");
}

// An unset KUBECONFIG and a different path each give status 4, empty stdout and a message naming
// the wanted path, yet both calls still reach the log.
TEST_F(FakeKubectl, RefusesAnotherKubeconfigAfterLoggingTheCall) {
  for (const std::optional<std::string>& kubeconfig :
       {std::optional<std::string>(), std::optional<std::string>("/x")}) {
    Call got = run({"config", "get-contexts", "-o", "name"}, kubeconfig);
    EXPECT_EQ(got.code, 4);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err,
              "expected KUBECONFIG=" + kubeconfig_ + ", got " + kubeconfig.value_or("") + "\n");
  }
  EXPECT_EQ(util::ReadFile(log_).value(),
            "config get-contexts -o name\nconfig get-contexts -o name\n");
}

// One accepted call and one refused call both expand the quoted paths in the script. Neither may
// create "backquoted" or "substituted", either in the working directory or in the hostile
// directory.
TEST_F(FakeKubectl, HostilePathRunsNothing) {
  run({"config", "get-contexts", "-o", "name"}, kubeconfig_);
  run({"config", "get-contexts", "-o", "name"}, std::nullopt);
  struct stat st;
  for (const char* name : {"backquoted", "substituted"}) {
    EXPECT_NE(::stat((tmp_.path() + "/" + name).c_str(), &st), 0) << name << " was created";
    EXPECT_NE(::stat((dir_ + "/" + name).c_str(), &st), 0) << name << " was created";
  }
  // The log must exist under its literal hostile name.
  EXPECT_TRUE(util::ReadFile(log_).ok()) << "the log lands at its quoted path";
}

TEST(ShellQuote, SingleQuotesEveryCharacter) {
  EXPECT_EQ(shellQuote(""), "''");
  EXPECT_EQ(shellQuote("a b"), "'a b'");
  // A quote inside ends the quoted run, adds an escaped quote and opens a new run, so it's becomes
  // 'it' then \' then 's'.
  EXPECT_EQ(shellQuote("it's"), "'it'\\''s'");
  // Inside single quotes, $, backquotes and double quotes stay literal, so only the outer quotes
  // are added.
  EXPECT_EQ(shellQuote("$x `y` \"z\""), "'$x `y` \"z\"'");
}

// Per the cases, each line is trimmed of blanks and tabs, blank lines are skipped, and a last line
// without a newline still counts. An empty or all-blank log fails as holding no calls. The first
// bad line is quoted trimmed but with its inner blanks kept. "getx" fails because the verb must be
// a whole word, and a bare "config" fails because it must be followed by get-contexts.
TEST(AuditKubectlCallLog, AllowsOnlyReadOnlyCalls) {
  itest::TempDir tmp;
  const struct {
    std::string log;
    std::string want;  // empty: passes
  } cases[] = {
      {"get pods\napi-resources -o name\nconfig get-contexts -o name\n", ""},
      {"  \t get pods  \n\n", ""},
      {"get pods", ""},  // the last line needs no newline
      {"\n \n\t\n",
       "read-only audit found no kubectl calls in LOG: expected the kubernetes walk to invoke the "
       "fake kubectl"},
      {"",
       "read-only audit found no kubectl calls in LOG: expected the kubernetes walk to invoke the "
       "fake kubectl"},
      {"get pods\n  delete pod x  \nexec y\n",
       "read-only violation: the kubernetes driver ran kubectl \"delete pod x\", but only get, "
       "api-resources and config "
       "get-contexts are allowed"},
      {"config\n",
       "read-only violation: the kubernetes driver ran kubectl \"config\", but only get, "
       "api-resources and "
       "config get-contexts are allowed"},
      {"config  use-context x\n",
       "read-only violation: the kubernetes driver ran kubectl \"config  use-context x\", but only "
       "get, api-resources "
       "and config get-contexts are allowed"},
      {"getx pods\n",
       "read-only violation: the kubernetes driver ran kubectl \"getx pods\", but only get, "
       "api-resources and config get-contexts are allowed"},
  };
  for (const auto& c : cases) {
    const std::string log = tmp.Write("calls.log", c.log);
    std::string want = c.want;
    // The temp path is not known when the table is written, so the placeholder LOG is swapped for
    // it. Only the first occurrence is replaced, and each message holds one.
    if (auto at = want.find("LOG"); at != std::string::npos) want.replace(at, 3, log);
    EXPECT_EQ(auditKubectlCallLog(log).text(), want) << c.log;
  }
  // A missing log fails with the read error wrapped, not as an empty log.
  EXPECT_EQ(auditKubectlCallLog(tmp.path() + "/missing.log").text(),
            "cannot read the fake kubectl call log " + tmp.path() + "/missing.log: open " +
                tmp.path() + "/missing.log: no such file or directory");
}

}  // namespace
}  // namespace host_selftest
