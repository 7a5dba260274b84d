// The Kubernetes driver as the host sees it, against a scripted kubectl.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "drivers/driverlib/envelope.h"
#include "drivers/driverlib/messages.h"
#include "tests/support/driver_process.h"
#include "tests/support/fake_kubectl.h"
#include "tests/support/slow_client.h"
#include "util/base64.h"
#include "util/json.h"

namespace {

using driverlib::Resource;
using itest::DriverProcess;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A range reply with its bytes decoded.
struct Reply {
  std::string bytes;
  std::string error;
  std::string version;
};

// Asks as the host asks for a window of a download: the later windows name
// the version the first reply gave.
Reply Window(DriverProcess& p, std::string child, int64_t offset, int64_t length,
             std::string version = "") {
  p.Send(
      driverlib::EncodeRangeReq({"range", offset, length, std::move(child), std::move(version)}));
  auto raw = p.Next();
  if (!raw.ok()) return {"", "no reply: " + raw.text(), ""};
  auto doc = json::Document::Parse(*raw);
  driverlib::RangeResp resp;
  if (!doc.ok() || !driverlib::DecodeRangeResp(doc->root(), &resp).ok())
    return {"", "not a range reply: " + *raw, ""};
  auto bytes = base64::Decode(resp.data);
  return {bytes.ok() ? *bytes : "<bad base64>", resp.error, resp.version};
}

class KubernetesDriverTest : public ::testing::Test {
 protected:
  // Starts the driver on `document` with the fake kubectl and `env` on top.
  std::unique_ptr<DriverProcess> Open(std::string_view document,
                                      std::map<std::string, std::optional<std::string>> env = {}) {
    env.emplace("QUORVANE_KUBECTL", kubectl_.path());
    env.emplace("KUBECONFIG", "/inherited/config");
    auto p =
        std::make_unique<DriverProcess>(std::vector<std::string>{"--driver", "kubernetes_driver"},
                                        itest::DriverOptions{.cwd = "", .env = env});
    auto req = p->Next();
    EXPECT_EQ(req.ok() ? *req : req.text(), itest::kDocumentRequest);
    p->SendDocument(document);
    return p;
  }
  // The only row of a listing that failed.
  std::string ErrorRow(DriverProcess& p) {
    auto rows = p.Listing();
    if (!rows.ok()) return "no listing: " + rows.text();
    if (rows->size() != 1 || (*rows)[0].kind != "error") return "not one error row";
    return (*rows)[0].name;
  }

  itest::TempDir dir_;
  itest::FakeKubectl kubectl_{dir_};
};

TEST_F(KubernetesDriverTest, ContextsServeTheStateOfTheLevelBelow) {
  kubectl_.On("config get-contexts -o name", "prod\ndev\n");
  auto p = Open("{}");
  auto rows = p->Listing();
  ASSERT_TRUE(rows.ok()) << rows.text();
  EXPECT_THAT(*rows,
              ElementsAre(Resource{"dev", "kubernetes", 0}, Resource{"prod", "kubernetes", 0}));
  // A level row serves its whole state whatever range is asked.
  EXPECT_EQ(p->Range("dev", 9, 8).value(), R"({"context":"dev"})");
  EXPECT_EQ(p->Range("", 0, -1).value(), "");
  EXPECT_EQ(p->Range("nope", 0, -1).value(), "");
  EXPECT_EQ(p->Wait(), 0);
  EXPECT_THAT(kubectl_.Kubeconfigs(), ElementsAre("/inherited/config 1"));
}

TEST_F(KubernetesDriverTest, ObjectRowsServeTheirManifestFetchedForEachRequest) {
  const std::string manifest = R"({"apiVersion":"v1","kind":"Pod","metadata":{"name":"web-1"}})"
                               "\n";
  kubectl_.On("get --context=c --namespace=n pods -o name", "pod/web-1\npod/db-0\npod/\n");
  kubectl_.On("get --context=c --namespace=n pods web-1 -o json", manifest);
  kubectl_.On("get --context=c --namespace=n pods db-0 -o json", "", 1,
              "Error from server (NotFound): pods \"db-0\" not found\n");
  auto p = Open(R"({"context":"c","namespace":"n","type":"pods"})",
                {{"QUORVANE_KUBECONFIG", dir_.path() + "/kc"}});
  auto rows = p->Listing();
  ASSERT_TRUE(rows.ok()) << rows.text();
  EXPECT_THAT(*rows, ElementsAre(Resource{"", "k8s-pod", 0}, Resource{"db-0", "k8s-pod", 0},
                                 Resource{"web-1", "k8s-pod", 0}));
  EXPECT_EQ(p->Range("web-1").value(), manifest);
  EXPECT_EQ(p->Range("web-1", 9, 8).value(), manifest.substr(9, 8));
  EXPECT_EQ(p->Range("web-1", static_cast<int64_t>(manifest.size())).value(), "");
  EXPECT_EQ(p->Range("", 0, -1).value(), "");
  p->Send(R"({"cmd":"stat","child":"web-1"})");  // no reply
  const std::string message =
      "cannot fetch the manifest of pods \"db-0\": kubectl get --context=c --namespace=n pods db-0 "
      "-o json failed "
      "while reading kubernetes data: expected a zero exit, got exit status 1 with 0 stdout bytes: "
      "Error from server "
      "(NotFound): pods \"db-0\" not found";
  EXPECT_EQ(p->Range("db-0").value(), driverlib::EncodeDriverReadError(message));
  EXPECT_EQ(p->Wait(), 0);
  EXPECT_THAT(p->Stderr(), HasSubstr(message + "\n"));
  // One listing and three fetches of web-1 and one of db-0: a request that
  // names no version reads the object anew.
  EXPECT_EQ(kubectl_.Calls().size(), 5u);
  for (const std::string& k : kubectl_.Kubeconfigs()) EXPECT_EQ(k, dir_.path() + "/kc 1");
}

class KubernetesWindowsTest : public KubernetesDriverTest {
 protected:
  static constexpr std::string_view kFetch = "get --context=c --namespace=n pods web-1 -o json";
  static constexpr int64_t kFirst = 65536;

  std::unique_ptr<DriverProcess> OpenPods() {
    kubectl_.On("get --context=c --namespace=n pods -o name", "pod/web-1\npod/db-0\n");
    kubectl_.On("get --context=c --namespace=n pods db-0 -o json", "{}");
    kubectl_.On(kFetch, before_);
    auto p = Open(R"({"context":"c","namespace":"n","type":"pods"})");
    EXPECT_TRUE(p->Listing().ok());
    return p;
  }
  size_t Fetches() const {
    size_t n = 0;
    for (const std::string& c : kubectl_.Calls()) n += c == kFetch;
    return n;
  }

  // Two versions of one large object, of one length: only their bytes differ.
  const std::string before_ = itest::Pattern(200000, 1);
  const std::string after_ = itest::Pattern(200000, 2);
};

// The windows of one download are one kubectl run, whatever the object does
// after the first; a download begun since, which read the object anew, leaves
// the earlier one nothing but an error.
TEST_F(KubernetesWindowsTest, ADownloadsWindowsAreOneRunOfOneVersion) {
  auto p = OpenPods();
  const Reply first = Window(*p, "web-1", 0, kFirst);
  EXPECT_EQ(first.bytes, before_.substr(0, kFirst));
  ASSERT_THAT(first.version, Not(IsEmpty()));

  kubectl_.On(kFetch, after_);
  const Reply second = Window(*p, "web-1", kFirst, 100000, first.version);
  EXPECT_EQ(second.bytes, before_.substr(kFirst, 100000));
  EXPECT_EQ(second.version, first.version);
  const Reply last = Window(*p, "web-1", kFirst + 100000, 2 << 20, first.version);
  EXPECT_EQ(last.bytes, before_.substr(kFirst + 100000));
  EXPECT_EQ(last.version, first.version);
  // The window that finds the end still names its version.
  const Reply end = Window(*p, "web-1", 200000, 2 << 20, first.version);
  EXPECT_EQ(end.bytes, "");
  EXPECT_EQ(end.version, first.version);
  EXPECT_EQ(Fetches(), 1u);

  const Reply fresh = Window(*p, "web-1", 0, kFirst);
  EXPECT_EQ(fresh.bytes, after_.substr(0, kFirst));
  EXPECT_NE(fresh.version, first.version);
  const Reply stale = Window(*p, "web-1", kFirst, 2 << 20, first.version);
  EXPECT_EQ(stale.bytes, "");
  EXPECT_EQ(stale.error, "cannot serve the manifest of pods \"web-1\": expected the version " +
                             first.version + " its download began with, got " + fresh.version +
                             ": the object changed since");
  // The newer download goes on.
  EXPECT_EQ(Window(*p, "web-1", kFirst, 2 << 20, fresh.version).bytes, after_.substr(kFirst));
  EXPECT_EQ(Fetches(), 3u);
}

// Once another row has been read, a window's version is looked for by reading
// the object again: served when unchanged, an error when it cannot be read.
TEST_F(KubernetesWindowsTest, AWindowWhoseReadIsGoneIsServedOnlyFromTheSameBytes) {
  auto p = OpenPods();
  const Reply first = Window(*p, "web-1", 0, kFirst);
  ASSERT_THAT(first.version, Not(IsEmpty()));
  EXPECT_EQ(p->Range("db-0").value(), "{}");
  const Reply again = Window(*p, "web-1", kFirst, 2 << 20, first.version);
  EXPECT_EQ(again.bytes, before_.substr(kFirst));
  EXPECT_EQ(again.error, "");
  EXPECT_EQ(again.version, first.version);
  EXPECT_EQ(Fetches(), 2u);

  kubectl_.On(kFetch, "", 1, "Error from server (NotFound): pods \"web-1\" not found\n");
  EXPECT_EQ(p->Range("db-0").value(), "{}");
  const Reply gone = Window(*p, "web-1", kFirst, 2 << 20, first.version);
  EXPECT_EQ(gone.bytes, "");
  EXPECT_EQ(gone.error,
            "cannot fetch the manifest of pods \"web-1\": kubectl " + std::string(kFetch) +
                " failed while reading kubernetes data: expected a zero exit, got exit status 1 "
                "with 0 stdout bytes: Error from server (NotFound): pods \"web-1\" not found");
  // A new download of it gets the envelope as the row's bytes.
  EXPECT_EQ(Window(*p, "web-1", 0, -1).bytes, driverlib::EncodeDriverReadError(gone.error));
}

TEST_F(KubernetesDriverTest, NamesKubectlCouldMisreadAreNeverPassed) {
  kubectl_.On("get --context=c --namespace=n configmaps -o name", "configmap/-rf\nconfigmap/ok\n");
  auto p = Open(R"({"context":"c","namespace":"n","type":"configmaps"})");
  ASSERT_TRUE(p->Listing().ok());
  EXPECT_EQ(p->Range("-rf").value(),
            driverlib::EncodeDriverReadError(
                "refusing to fetch a kubernetes manifest: cannot run kubectl: the "
                "kubernetes object name \"-rf\" starts with '-', which kubectl could "
                "misread as a flag"));
  EXPECT_EQ(kubectl_.Calls().size(), 1u);
}

TEST_F(KubernetesDriverTest, FailuresBeforeTheListingAreItsOneErrorRow) {
  kubectl_.On("get --context=gone namespaces -o name", "", 1,
              "error: context \"gone\" does not exist\n");
  struct Case {
    std::string document;
    std::map<std::string, std::optional<std::string>> env;
    std::string want;
  };
  const Case cases[] = {
      {std::string(16385, ' '),
       {},
       "cannot parse the kubernetes mount state: received 16385 bytes, but mount states are "
       "limited to 16384 bytes"},
      {"{}",
       {{"QUORVANE_KUBERNETES_MAX_RESULTS", "many"}},
       "cannot configure kubernetes browsing: expected QUORVANE_KUBERNETES_MAX_RESULTS to be a "
       "positive integer, got "
       "\"many\""},
      // The settings are read before the state is parsed.
      {"[",
       {{"QUORVANE_KUBERNETES_MAX_OUTPUT_BYTES", "0"}},
       "cannot configure kubernetes browsing: expected QUORVANE_KUBERNETES_MAX_OUTPUT_BYTES to be "
       "a positive byte "
       "count, got \"0\""},
      {R"({"cluster":true})",
       {},
       R"(invalid kubernetes mount state "{\"cluster\":true}": namespace, cluster and type all require a context)"},
      {R"({"context":"gone"})",
       {},
       "kubectl get --context=gone namespaces -o name failed while reading kubernetes data: "
       "expected a zero exit, got "
       "exit status 1 with 0 stdout bytes: error: context \"gone\" does not exist"},
      {"{}",
       {{"QUORVANE_KUBECTL", dir_.path() + "/none"}},
       "cannot find a usable kubectl executable: looked for \"" + dir_.path() +
           "/none\" (set QUORVANE_KUBECTL to override), got: exec: " + dir_.path() +
           "/none: no such file or directory"},
  };
  for (const Case& c : cases) {
    auto p = Open(c.document, c.env);
    EXPECT_EQ(ErrorRow(*p), c.want);
    // Nothing is served after an error listing: the driver has ended.
    EXPECT_EQ(p->Wait(), 0);
    EXPECT_THAT(p->Stderr(), HasSubstr(c.want + "\n"));
  }
  // A document of exactly the limit is parsed.
  kubectl_.On("config get-contexts -o name", "only\n");
  auto p = Open(std::string(16382, ' ') + "{}");
  auto rows = p->Listing();
  ASSERT_TRUE(rows.ok());
  EXPECT_THAT(*rows, ElementsAre(Resource{"only", "kubernetes", 0}));
}

TEST_F(KubernetesDriverTest, AnEmptyLevelIsANullListingThatStillServes) {
  kubectl_.On("config get-contexts -o name", "\n");
  auto p = Open("");
  auto listing = p->Next();
  ASSERT_TRUE(listing.ok());
  EXPECT_EQ(*listing, R"({"resources":null})");
  EXPECT_EQ(p->Range("x").value(), "");
}

}  // namespace
