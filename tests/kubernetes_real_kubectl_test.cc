// The Kubernetes driver running the real kubectl against a loopback stand-in
// for a cluster's API server: the argument vectors and the output formats as
// the actual client has them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "drivers/driverlib/envelope.h"
#include "tests/support/driver_process.h"
#include "tests/support/kube_api_standin.h"
#include "util/process.h"

namespace {

using driverlib::Resource;
using itest::DriverProcess;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class RealKubectlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = process::LookPath("kubectl");
    if (!found.ok()) GTEST_SKIP() << "no kubectl on the executable search path: " << found.text();
    kubectl_ = *found;
    kubeconfig_ = dir_.Write("kubeconfig", api_.Kubeconfig());
  }

  // The driver opened on `state`; kubectl's cache and home stay in the test's folder.
  std::unique_ptr<DriverProcess> Open(std::string_view state) {
    // A new driver process is started for every level: its first line must be the document
    // request, and only then is the level's JSON state sent, such as {} for the contexts or
    // {"context":"standin"} for that context's namespaces.
    auto p = std::make_unique<DriverProcess>(
        std::vector<std::string>{"--driver", "kubernetes_driver"},
        itest::DriverOptions{.cwd = dir_.path(),
                             .env = {{"QUORVANE_KUBECTL", kubectl_},
                                     {"QUORVANE_KUBECONFIG", kubeconfig_},
                                     {"KUBECONFIG", std::nullopt},
                                     {"HOME", dir_.path()},
                                     {"KUBECACHEDIR", dir_.path() + "/cache"}}});
    EXPECT_EQ(p->Next().value(), itest::kDocumentRequest);
    p->SendDocument(state);
    return p;
  }
  // One level listed by a fresh driver; a failed listing records a test failure and yields an
  // empty vector, so callers still get a value to compare.
  std::vector<Resource> Rows(std::string_view state) {
    auto p = Open(state);
    auto rows = p->Listing();
    EXPECT_TRUE(rows.ok()) << rows.text();
    return rows.ok() ? *rows : std::vector<Resource>{};
  }
  // The one error row of a failed level.
  std::string ErrorRow(std::string_view state) {
    auto rows = Rows(state);
    // Any other shape yields a fixed text that none of the expected messages starts with, so the
    // caller's matcher fails and shows it.
    if (rows.size() != 1 || rows[0].kind != "error") return "not one error row";
    return rows[0].name;
  }

  itest::KubeApiStandIn api_;
  itest::TempDir dir_;
  std::string kubectl_;
  std::string kubeconfig_;
};

// Range on a level row returns the state of the next level, which the next Open hands to a new
// driver, so each level is listed by its own process; at the pod level Range returns the manifest
// bytes instead.
TEST_F(RealKubectlTest, ContextsDownToAPodManifest) {
  auto p = Open("{}");
  auto contexts = p->Listing();
  ASSERT_TRUE(contexts.ok()) << contexts.text();
  EXPECT_THAT(*contexts,
              ElementsAre(Resource{"down", "kubernetes", 0}, Resource{"standin", "kubernetes", 0}));
  const std::string context_state = p->Range("standin").value();
  EXPECT_EQ(context_state, R"({"context":"standin"})");

  p = Open(context_state);
  EXPECT_THAT(p->Listing().value(), ElementsAre(Resource{"[cluster-scoped]", "kubernetes", 0},
                                                Resource{"default", "kubernetes", 0},
                                                Resource{"team-a", "kubernetes", 0}));
  const std::string ns_state = p->Range("team-a").value();
  EXPECT_EQ(ns_state, R"({"context":"standin","namespace":"team-a"})");

  p = Open(ns_state);
  EXPECT_THAT(p->Listing().value(),
              ElementsAre(Resource{"configmaps", "kubernetes", 0},
                          Resource{"deployments.apps", "kubernetes", 0},
                          Resource{"pods", "kubernetes", 0}, Resource{"secrets", "kubernetes", 0}));
  const std::string pods_state = p->Range("pods").value();
  EXPECT_EQ(pods_state, R"({"context":"standin","namespace":"team-a","type":"pods"})");

  p = Open(pods_state);
  EXPECT_THAT(p->Listing().value(),
              ElementsAre(Resource{"db-0", "k8s-pod", 0}, Resource{"web-1", "k8s-pod", 0}));
  EXPECT_EQ(p->Range("web-1").value(), itest::KubeApiStandIn::kWebManifest);
  // Offset 2 and length 12 give the manifest's bytes 2 through 13, the same slice as substr(2,
  // 12).
  EXPECT_EQ(p->Range("web-1", 2, 12).value(), itest::KubeApiStandIn::kWebManifest.substr(2, 12));
  EXPECT_THAT(api_.Requests(), testing::Contains("GET /api/v1/namespaces/team-a/pods/web-1"));
}

// A state with "cluster":true lists cluster-scoped types, a group-qualified type such as
// deployments.apps is listed like any other, and a namespace with no pods gives no rows at all
// rather than an error row.
TEST_F(RealKubectlTest, ClusterScopeAndOtherGroups) {
  EXPECT_THAT(
      Rows(R"({"context":"standin","cluster":true})"),
      ElementsAre(Resource{"namespaces", "kubernetes", 0}, Resource{"nodes", "kubernetes", 0}));
  EXPECT_THAT(Rows(R"({"context":"standin","cluster":true,"type":"nodes"})"),
              ElementsAre(Resource{"node-1", "k8s-node", 0}));
  EXPECT_THAT(Rows(R"({"context":"standin","namespace":"team-a","type":"deployments.apps"})"),
              ElementsAre(Resource{"web", "k8s-workload", 0}));
  EXPECT_THAT(Rows(R"({"context":"standin","namespace":"team-a","type":"configmaps"})"),
              ElementsAre(Resource{"settings", "k8s-configmap", 0}));
  EXPECT_TRUE(Rows(R"({"context":"standin","namespace":"default","type":"pods"})").empty());
}

TEST_F(RealKubectlTest, RefusalsAndMissingContextsAreErrorRowsOrEnvelopes) {
  api_.Refuse("/api/v1/namespaces/team-a/secrets/token");
  api_.Refuse("/api/v1/namespaces/team-a/configmaps");
  auto p = Open(R"({"context":"standin","namespace":"team-a","type":"secrets"})");
  // Only the fetch of the one secret is refused, not the listing of secrets, so the row still
  // appears.
  EXPECT_THAT(p->Listing().value(), ElementsAre(Resource{"token", "k8s-configmap", 0}));
  // A refused fetch still comes back as Range data, but those bytes decode as a read-error
  // envelope whose message names the kubectl command, its exit status, the count of stdout bytes
  // and then kubectl's own error text.
  auto envelope = driverlib::DecodeDriverReadError(p->Range("token").value());
  ASSERT_TRUE(envelope.is_envelope);
  EXPECT_THAT(
      envelope.message,
      StartsWith("cannot fetch the manifest of secrets \"token\": kubectl get --context=standin "
                 "--namespace=team-a secrets token -o json failed while reading kubernetes data: "
                 "expected a "
                 "zero exit, got exit status 1 with 0 stdout bytes: "));
  EXPECT_THAT(envelope.message,
              HasSubstr("Forbidden): the stand-in refuses /api/v1/namespaces/team-a/secrets/token "
                        "to user tester"));

  // A refused listing ends the level in one error row, with the same message format as the
  // envelope.
  EXPECT_THAT(
      ErrorRow(R"({"context":"standin","namespace":"team-a","type":"configmaps"})"),
      AllOf(StartsWith(
                "kubectl get --context=standin --namespace=team-a configmaps -o name failed while "
                "reading kubernetes data: expected a zero exit, got exit status 1 with 0 stdout "
                "bytes: "),
            HasSubstr("(Forbidden)")));
  // An unknown context fails already at the namespace listing, and kubectl's error text names the
  // context.
  EXPECT_THAT(
      ErrorRow(R"({"context":"nope"})"),
      AllOf(
          StartsWith(
              "kubectl get --context=nope namespaces -o name failed while reading kubernetes data: "
              "expected a zero exit, got exit status 1 with 0 stdout bytes: "),
          HasSubstr("nope")));
  // The down context points at a port where connections are refused, so its namespace listing
  // fails in the same format, with the refusal in kubectl's text.
  EXPECT_THAT(
      ErrorRow(R"({"context":"down"})"),
      AllOf(
          StartsWith(
              "kubectl get --context=down namespaces -o name failed while reading kubernetes data: "
              "expected a zero exit, got exit status 1 with 0 stdout bytes: "),
          HasSubstr("refused")));
}

TEST_F(RealKubectlTest, AClusterThatDoesNotAnswerEndsInAnErrorRow) {
  api_.Delay("/api/v1/namespaces/team-a/pods", std::chrono::minutes(5));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorRow(R"({"context":"standin","namespace":"team-a","type":"pods"})"),
            "kubectl get --context=standin --namespace=team-a pods -o name failed while reading "
            "kubernetes data: "
            "expected a zero exit, got killed after the time limit of 30s with 0 stdout bytes: ");
  // The row comes with the limit (31 s on two busy cores under the
  // sanitizers), not with the stand-in's answer five minutes on.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(3));
}

}  // namespace
