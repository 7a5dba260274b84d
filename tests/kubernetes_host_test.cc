// The whole road through the real host: the root's "kubernetes" row, opened
// level by level with the real kubectl against the loopback API stand-in, down
// to a pod's manifest served through /api/data, and into the pod's view; and
// the download of a large manifest that changes while it is read.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>

#include "drivers/driverlib/envelope.h"
#include "tests/support/api_json.h"
#include "tests/support/driver_process.h"
#include "tests/support/fake_kubectl.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/kube_api_standin.h"
#include "tests/support/slow_client.h"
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

// The host started on a folder of one file, with `env` naming its kubectl.
class KubernetesHostBase : public ::testing::Test {
 protected:
  void StartHost(const std::map<std::string, std::optional<std::string>>& env) {
    dir_.Write("root/readme.txt", "hello");
    itest::HostOptions opt;
    opt.env = env;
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

  itest::TempDir dir_;
  std::unique_ptr<itest::HostProcess> host_;
  std::string url_;
};

class KubernetesHostTest : public KubernetesHostBase {
 protected:
  void SetUp() override {
    auto kubectl = process::LookPath("kubectl");
    if (!kubectl.ok())
      GTEST_SKIP() << "no kubectl on the executable search path: " << kubectl.text();
    StartHost({{"QUORVANE_KUBECTL", *kubectl},
               {"QUORVANE_KUBECONFIG", dir_.Write("kubeconfig", api_.Kubeconfig())},
               {"KUBECONFIG", std::nullopt},
               {"HOME", dir_.path()},
               {"KUBECACHEDIR", dir_.path() + "/cache"}});
  }

  std::string Bytes(const itest::ApiRow& row) {
    auto r = itest::HttpGet(url_, "/api/data?handle=" + row.handle + "&offset=0&length=-1");
    EXPECT_TRUE(r.ok()) << r.text();
    return r.ok() ? r->body : "";
  }

  itest::KubeApiStandIn api_;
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

// A pod whose manifest is larger than a download's first window, behind a
// scripted kubectl whose answer the test changes.
class KubernetesDownloadTest : public KubernetesHostBase {
 protected:
  static constexpr std::string_view kFetch = "get --context=c --namespace=n pods big -o json";

  void SetUp() override {
    kubectl_.On("config get-contexts -o name", "c\n");
    kubectl_.On("get --context=c namespaces -o name", "namespace/n\n");
    kubectl_.On("api-resources --context=c --verbs=list --namespaced=true -o name", "pods\n");
    kubectl_.On("get --context=c --namespace=n pods -o name", "pod/big\n");
    ASSERT_NO_FATAL_FAILURE(
        StartHost({{"QUORVANE_KUBECTL", kubectl_.path()},
                   {"QUORVANE_KUBERNETES_MAX_OUTPUT_BYTES", std::to_string(4 * before_.size())}}));
    auto rows = itest::RowsOf(itest::HttpGet(url_, "/api/list").value().body);
    for (std::string_view name : {"kubernetes", "c", "n", "pods"})
      rows = Open(itest::RowNamed(rows, name));
    big_ = itest::RowNamed(rows, "big");
    ASSERT_FALSE(big_.handle.empty()) << "no row big";
  }

  std::string DataOf(const itest::ApiRow& row) const { return "/api/data?handle=" + row.handle; }

  itest::FakeKubectl kubectl_{dir_};
  // Far more than the host reads ahead of a client that stopped, so that the
  // change lands mid-download; two versions of one length.
  const std::string before_ = itest::Pattern(size_t{16} << 20, 1);
  const std::string after_ = itest::Pattern(size_t{16} << 20, 2);
  itest::ApiRow big_;
};

// The object changes while a client is mid-download: the download goes on
// with the version it began with, or, once that version can no longer be
// read, ends incomplete; never whole with the bytes of two versions.
TEST_F(KubernetesDownloadTest, AManifestChangedMidDownloadNeverComesBackMixed) {
  struct Case {
    std::string name;
    std::function<void()> between;  // after the change, before the client reads on
    bool whole;                     // the first version whole, or cut short
  };
  const Case cases[] = {
      {"changed", [] {}, true},
      // A download begun since read the object anew: the first version is gone.
      {"changed and downloaded anew",
       [&] {
         auto r = itest::HttpGet(url_, DataOf(big_));
         ASSERT_TRUE(r.ok()) << r.text();
         EXPECT_EQ(r->status, 200);
         EXPECT_TRUE(r->body == after_) << "got " << r->body.size() << " bytes";
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kubectl_.On(kFetch, before_);
    itest::SlowClient client(url_, DataOf(big_), host_->Token());
    // Listed without a size, announced at the length of the manifest read.
    ASSERT_EQ(client.length(), before_.size()) << client.head();
    ASSERT_GE(client.Read(1000).size(), 1000u);
    kubectl_.On(kFetch, after_);
    c.between();

    const std::string& got = client.Read(before_.size() + 1);
    if (c.whole) {
      EXPECT_TRUE(got == before_) << "got " << got.size() << " bytes, not the first version";
    } else {
      EXPECT_LT(got.size(), before_.size());
      EXPECT_TRUE(got == std::string_view(before_).substr(0, got.size()))
          << "not of the first version";
    }
  }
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
