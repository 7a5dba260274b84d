// The whole road through the real host: the root's "kubernetes" row, opened
// level by level with the real kubectl against the loopback API stand-in, down
// to a pod's manifest served through /api/data, and into the pod's view.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "drivers/driverlib/envelope.h"
#include "tests/support/api_json.h"
#include "tests/support/driver_process.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/kube_api_standin.h"
#include "util/process.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Row names and kinds of a reply, for comparing a whole level at once.
std::vector<std::string> NamesAndKinds(const std::optional<std::vector<itest::ApiRow>>& rows) {
  std::vector<std::string> out;
  if (rows) {
    for (const auto& r : *rows) out.push_back(r.name + " " + r.kind);
  }
  return out;
}

class KubernetesHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto kubectl = process::LookPath("kubectl");
    if (!kubectl.ok())
      GTEST_SKIP() << "no kubectl on the executable search path: " << kubectl.text();
    dir_.Write("root/readme.txt", "hello");
    itest::HostOptions opt;
    opt.env = {{"QUORVANE_KUBECTL", *kubectl},
               {"QUORVANE_KUBECONFIG", dir_.Write("kubeconfig", api_.Kubeconfig())},
               {"KUBECONFIG", std::nullopt},
               {"HOME", dir_.path()},
               {"KUBECACHEDIR", dir_.path() + "/cache"}};
    host_ =
        std::make_unique<itest::HostProcess>(std::vector<std::string>{dir_.path() + "/root"}, opt);
    auto url = host_->WaitForURL();
    ASSERT_TRUE(url.ok()) << url.text();
    url_ = *url;
    ASSERT_TRUE(host_->WaitForLog("Auto-loaded root driver with resources: 2")) << host_->Log();
  }

  std::optional<std::vector<itest::ApiRow>> Open(const itest::ApiRow& row) {
    auto r = itest::HttpPost(url_, "/api/autoLoad",
                             R"({"handle":")" + row.handle + R"(","kind":")" + row.kind + "\"}");
    EXPECT_TRUE(r.ok()) << r.text();
    if (!r.ok()) return std::nullopt;
    EXPECT_EQ(r->status, 200) << r->body;
    return itest::RowsOf(r->body);
  }
  std::string Bytes(const itest::ApiRow& row) {
    auto r = itest::HttpGet(url_, "/api/data?handle=" + row.handle + "&offset=0&length=-1");
    EXPECT_TRUE(r.ok()) << r.text();
    return r.ok() ? r->body : "";
  }

  itest::KubeApiStandIn api_;
  itest::TempDir dir_;
  std::unique_ptr<itest::HostProcess> host_;
  std::string url_;
};

TEST_F(KubernetesHostTest, FromTheRootRowToAPodManifestAndView) {
  auto list = itest::HttpGet(url_, "/api/list");
  ASSERT_TRUE(list.ok()) << list.text();
  auto root = itest::RowsOf(list->body);
  EXPECT_THAT(NamesAndKinds(root), ElementsAre("kubernetes kubernetes", "readme.txt text"));
  EXPECT_EQ(Bytes(itest::RowNamed(root, "kubernetes")), "{}");

  auto contexts = Open(itest::RowNamed(root, "kubernetes"));
  EXPECT_THAT(NamesAndKinds(contexts), ElementsAre("down kubernetes", "standin kubernetes"));
  auto scopes = Open(itest::RowNamed(contexts, "standin"));
  EXPECT_THAT(NamesAndKinds(scopes), ElementsAre("[cluster-scoped] kubernetes",
                                                 "default kubernetes", "team-a kubernetes"));
  auto types = Open(itest::RowNamed(scopes, "team-a"));
  EXPECT_THAT(NamesAndKinds(types),
              ElementsAre("configmaps kubernetes", "deployments.apps kubernetes", "pods kubernetes",
                          "secrets kubernetes"));
  auto pods = Open(itest::RowNamed(types, "pods"));
  EXPECT_THAT(NamesAndKinds(pods), ElementsAre("db-0 k8s-pod", "web-1 k8s-pod"));
  const itest::ApiRow web = itest::RowNamed(pods, "web-1");
  EXPECT_EQ(web.size, 0);
  EXPECT_EQ(Bytes(web), itest::KubeApiStandIn::kWebManifest);

  // The pod row opens into the pod view on that manifest.
  auto view = Open(web);
  EXPECT_THAT(
      NamesAndKinds(view),
      ElementsAre("phase: Running kv", "node: node-1 kv", "restarts: 0 kv",
                  "container web: nginx:1.25 (ready true, restarts 0) json", "[manifest] json"));
  const itest::ApiRow manifest = itest::RowNamed(view, "[manifest]");
  EXPECT_EQ(Bytes(manifest), itest::KubeApiStandIn::kWebManifest.substr(
                                 0, itest::KubeApiStandIn::kWebManifest.size() - 1));
}

TEST_F(KubernetesHostTest, FailuresShowAsErrorRowsAndEnvelopes) {
  auto root = itest::RowsOf(itest::HttpGet(url_, "/api/list").value().body);
  auto contexts = Open(itest::RowNamed(root, "kubernetes"));
  auto down = Open(itest::RowNamed(contexts, "down"));
  ASSERT_TRUE(down && down->size() == 1) << NamesAndKinds(down).size();
  EXPECT_EQ((*down)[0].kind, "error");
  EXPECT_THAT((*down)[0].name,
              StartsWith("kubectl get --context=down namespaces -o name failed while reading "
                         "kubernetes data: expected a zero exit, got exit status 1"));

  api_.Refuse("/api/v1/namespaces/team-a/pods/db-0");
  auto scopes = Open(itest::RowNamed(contexts, "standin"));
  auto types = Open(itest::RowNamed(scopes, "team-a"));
  auto pods = Open(itest::RowNamed(types, "pods"));
  auto envelope = driverlib::DecodeDriverReadError(Bytes(itest::RowNamed(pods, "db-0")));
  ASSERT_TRUE(envelope.is_envelope);
  EXPECT_THAT(envelope.message, StartsWith("cannot fetch the manifest of pods \"db-0\": "));
  EXPECT_THAT(envelope.message, HasSubstr("Forbidden"));
}

// The "down" context must fail the same way whatever else runs on the machine:
// a listener that took its port would make kubectl wait on it instead.
TEST(KubeApiStandInTest, TheDownPortRefusesAndCannotBeTaken) {
  itest::KubeApiStandIn api;
  const std::string down = api.downURL();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(std::stoi(down.substr(down.rfind(':') + 1))));

  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(other, 0);
  const int on = 1;
  ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const int bound = ::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int bind_errno = errno;
  ::close(other);
  EXPECT_EQ(bound, -1) << "another socket could bind " << down;
  EXPECT_EQ(bind_errno, EADDRINUSE);

  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  const int connected = ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int connect_errno = errno;
  ::close(client);
  EXPECT_EQ(connected, -1);
  EXPECT_EQ(connect_errno, ECONNREFUSED);
}

}  // namespace
