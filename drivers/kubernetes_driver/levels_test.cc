#include "drivers/kubernetes_driver/levels.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/fake_kubectl.h"

namespace kubernetes_driver {
namespace {

using driverlib::Resource;
using ::testing::ElementsAre;

// Duplicate "a", blank lines and the "\r" drop out; with limit 2 three distinct lines keep "a" and
// "b" with total 3, while two lines at limit 2 are kept whole.
TEST(KubernetesOutputLines, TrimsDropsDeduplicatesSortsAndCuts) {
  auto out = outputLines(" b\r\n\na\n  \na\nc", 2);
  EXPECT_THAT(out.lines, ElementsAre("a", "b"));
  EXPECT_EQ(out.total, 3);
  out = outputLines("b\na\n", 2);
  EXPECT_THAT(out.lines, ElementsAre("a", "b"));
  EXPECT_EQ(out.total, 2);
  EXPECT_TRUE(outputLines("", 5).lines.empty());

  EXPECT_EQ(nameAfterSlash("namespace/kube-system"), "kube-system");
  EXPECT_EQ(nameAfterSlash("pod/"), "");
  EXPECT_EQ(nameAfterSlash("a/b/c"), "b/c");
  EXPECT_EQ(nameAfterSlash("plain"), "plain");
}

// Only the text before the first dot counts, so "pods.metrics.k8s.io" is "k8s-pod", while "Pods"
// and "podtemplates" fall to "json".
TEST(KubernetesObjectKinds, ByTheFirstWordOfTheType) {
  const std::pair<std::string, std::string> cases[] = {
      {"pods", "k8s-pod"},
      {"nodes", "k8s-node"},
      {"services", "k8s-service"},
      {"configmaps", "k8s-configmap"},
      {"secrets", "k8s-configmap"},
      {"deployments.apps", "k8s-workload"},
      {"jobs.batch", "k8s-workload"},
      {"cronjobs.batch", "k8s-workload"},
      {"Pods", "json"},
      {"podtemplates", "json"},
      {"events.events.k8s.io", "json"},
      {"pods.metrics.k8s.io", "k8s-pod"},
  };
  for (const auto& [type, kind] : cases) EXPECT_EQ(kindForObjectType(type), kind) << type;
}

class ListersTest : public ::testing::Test {
 protected:
  // Set per test and removed afterwards so the fake's path does not outlive its directory.
  void SetUp() override { setenv("QUORVANE_KUBECTL", kubectl_.path().c_str(), 1); }
  void TearDown() override { unsetenv("QUORVANE_KUBECTL"); }

  static MountState State(std::string ctx, std::string ns = "", bool cluster = false,
                          std::string type = "") {
    MountState s;
    s.Context = std::move(ctx);
    s.Namespace = std::move(ns);
    s.Cluster = cluster;
    s.Type = std::move(type);
    return s;
  }
  std::string StateOf(const Level& l, const std::string& row) {
    auto it = l.children.find(row);
    return it == l.children.end() || it->second.isObject ? "<none>" : it->second.state;
  }

  itest::TempDir dir_;
  itest::FakeKubectl kubectl_{dir_};
  kubernetesConfig cfg_;
};

// The duplicate "a" collapses, leaving three contexts; with maxResults 1 only "a" is kept and the
// notice reports 1 of 3.
TEST_F(ListersTest, ContextsWithTheirStatesAndTheNotice) {
  kubectl_.On("config get-contexts -o name", "b\na\na\nteam/one\n");
  auto l = listLevel(cfg_, {});
  ASSERT_TRUE(l.ok()) << l.text();
  EXPECT_THAT(l->rows, ElementsAre(Resource{"a", "kubernetes", 0}, Resource{"b", "kubernetes", 0},
                                   Resource{"team/one", "kubernetes", 0}));
  EXPECT_EQ(StateOf(*l, "team/one"), R"({"context":"team/one"})");

  cfg_.maxResults = 1;
  l = listLevel(cfg_, {});
  ASSERT_TRUE(l.ok());
  EXPECT_THAT(l->rows,
              ElementsAre(Resource{"a", "kubernetes", 0},
                          Resource{"showing the first 1 of 3 kubeconfig contexts; increase "
                                   "QUORVANE_KUBERNETES_MAX_RESULTS to see more",
                                   "error", 0}));
}

// The cluster row comes first and is not counted: with maxResults 1, "default" sorts before
// "kube-system" and is the one namespace kept. A failed kubectl yields only the error, and empty
// output yields only the cluster row.
TEST_F(ListersTest, ContextChildrenPutTheClusterScopeFirstOnlyOnSuccess) {
  kubectl_.On("get --context=c namespaces -o name", "namespace/kube-system\nnamespace/default\n");
  kubectl_.On("get --context=down namespaces -o name", "", 1, "connection refused\n");
  kubectl_.On("get --context=empty namespaces -o name", "");
  cfg_.maxResults = 1;
  auto l = listLevel(cfg_, State("c"));
  ASSERT_TRUE(l.ok()) << l.text();
  EXPECT_THAT(l->rows, ElementsAre(Resource{"[cluster-scoped]", "kubernetes", 0},
                                   Resource{"default", "kubernetes", 0},
                                   Resource{"showing the first 1 of 2 namespaces; increase "
                                            "QUORVANE_KUBERNETES_MAX_RESULTS to see more",
                                            "error", 0}));
  EXPECT_EQ(StateOf(*l, "[cluster-scoped]"), R"({"context":"c","cluster":true})");
  EXPECT_EQ(StateOf(*l, "default"), R"({"context":"c","namespace":"default"})");

  EXPECT_EQ(listLevel(cfg_, State("down")).text(),
            "kubectl get --context=down namespaces -o name failed while reading kubernetes data: "
            "expected a zero "
            "exit, got exit status 1 with 0 stdout bytes: connection refused");
  l = listLevel(cfg_, State("empty"));
  ASSERT_TRUE(l.ok());
  EXPECT_THAT(l->rows, ElementsAre(Resource{"[cluster-scoped]", "kubernetes", 0}));
}

// api-resources exits 1 with output and still lists; rows are sorted, so "deployments.apps"
// precedes "pods". The cluster state asks with --namespaced=false and its children keep
// "cluster":true.
TEST_F(ListersTest, ResourceTypesOfANamespaceOrTheClusterScope) {
  kubectl_.On(
      "api-resources --context=c --verbs=list --namespaced=true -o name",
      "pods\ndeployments.apps\n", 1,
      "error: unable to retrieve the complete list of server APIs: metrics.k8s.io/v1beta1\n");
  kubectl_.On("api-resources --context=c --verbs=list --namespaced=false -o name", "nodes\n");
  auto l = listLevel(cfg_, State("c", "n"));
  ASSERT_TRUE(l.ok()) << l.text();
  EXPECT_THAT(l->rows, ElementsAre(Resource{"deployments.apps", "kubernetes", 0},
                                   Resource{"pods", "kubernetes", 0}));
  EXPECT_EQ(StateOf(*l, "pods"), R"({"context":"c","namespace":"n","type":"pods"})");
  l = listLevel(cfg_, State("c", "", true));
  ASSERT_TRUE(l.ok()) << l.text();
  EXPECT_THAT(l->rows, ElementsAre(Resource{"nodes", "kubernetes", 0}));
  EXPECT_EQ(StateOf(*l, "nodes"), R"({"context":"c","cluster":true,"type":"nodes"})");
}

// Object names are cut after the slash and sorted, giving "api" before "web"; the nodes listing
// omits --namespace. The "-A" type fails before any run, so the fake records only the two earlier
// calls.
TEST_F(ListersTest, ObjectsCarryTheirViewKind) {
  kubectl_.On("get --context=c --namespace=n deployments.apps -o name",
              "deployment.apps/web\ndeployment.apps/api\n");
  kubectl_.On("get --context=c nodes -o name", "node/n1\n");
  auto l = listLevel(cfg_, State("c", "n", false, "deployments.apps"));
  ASSERT_TRUE(l.ok()) << l.text();
  EXPECT_THAT(l->rows,
              ElementsAre(Resource{"api", "k8s-workload", 0}, Resource{"web", "k8s-workload", 0}));
  EXPECT_TRUE(l->children.at("web").isObject);
  l = listLevel(cfg_, State("c", "", true, "nodes"));
  ASSERT_TRUE(l.ok()) << l.text();
  EXPECT_THAT(l->rows, ElementsAre(Resource{"n1", "k8s-node", 0}));

  EXPECT_EQ(listLevel(cfg_, State("c", "n", false, "-A")).text(),
            "cannot run kubectl: the kubernetes resource type \"-A\" starts with '-', which "
            "kubectl could misread as a "
            "flag");
  EXPECT_THAT(kubectl_.Calls(),
              ElementsAre("get --context=c --namespace=n deployments.apps -o name",
                          "get --context=c nodes -o name"));
}

}  // namespace
}  // namespace kubernetes_driver
