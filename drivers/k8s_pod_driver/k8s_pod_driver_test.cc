/*
 * Table-driven checks of buildPodView through driverlib::CheckView. Each case gives a manifest and
 * either the expected rows (title, kind, byte size of the value) with the contents of openable
 * children, or the expected error text. The cases cover a full pod, inputs that are not a usable
 * object, the error envelope, missing, repeated and mistyped members, and member names in other
 * letter cases. A second test pins how the manifest row treats a final newline.
 */
#include "drivers/k8s_pod_driver/k8s_pod_driver.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "drivers/driverlib/envelope.h"
#include "drivers/driverlib/view_testing.h"

namespace k8s_pod_driver {
namespace {

using driverlib::Resource;
using Rows = std::vector<Resource>;

// Ends with a newline on purpose: the second test below depends on it.
constexpr std::string_view kSelfTestPod = R"({
  "apiVersion": "v1", "kind": "Pod",
  "metadata": {"name": "quorvane-pod", "namespace": "default"},
  "spec": {"nodeName": "quorvane-node",
           "containers": [{"name": "main", "image": "quorvane/pod:latest"}]},
  "status": {"phase": "Running", "podIP": "10.1.2.3",
             "containerStatuses": [{"name": "main", "ready": true, "restartCount": 2}]}
}
)";

using Case = driverlib::ViewCase;

void Check(const Case& c) { driverlib::CheckView(buildPodView, c); }

TEST(PodView, Examples) {
  // An encoded envelope must list as exactly the message it carries.
  const std::string env =
      driverlib::EncodeDriverReadError("cannot fetch the manifest of pods \"x\": denied");
  // Each failing case appends its own input length. " \n" is 2 bytes because the newline counts,
  // and "{}" fails the same way a non-object does.
  const std::string parse =
      "cannot parse the pod manifest: expected a JSON object from kubectl get -o json, got ";
  // Row sizes are the byte lengths of the values, as "phase: Running" with 7. In the mistyped
  // case, node 7, phase ["x"] and a container named 5 leave no row, while "PODIP" still fills
  // podIP. Restart counts "4", 1.5 and one past the 64-bit range all read as 0, so restarts is 0.
  // The empty strings that result make no kv row.
  const std::vector<Case> cases = {
      {"the self-test's pod",
       std::string(kSelfTestPod),
       {{"phase: Running", "kv", 7},
        {"node: quorvane-node", "kv", 13},
        {"podIP: 10.1.2.3", "kv", 8},
        {"restarts: 2", "kv", 1},
        {"container main: quorvane/pod:latest (ready true, restarts 2)", "json", 48}},
       {{"container main: quorvane/pod:latest (ready true, restarts 2)",
         R"({"name": "main", "image": "quorvane/pod:latest"})"}}},
      {"empty object", "{}", {}, {}, parse + "2 bytes that do not decode as one"},
      {"null", "null", {}, {}, parse + "4 bytes that do not decode as one"},
      {"blank with the newline counted",
       " \n",
       {},
       {},
       parse + "2 bytes that do not decode as one"},
      {"array", "[1]", {}, {}, parse + "3 bytes that do not decode as one"},
      {"broken", R"({"spec":)", {}, {}, parse + "8 bytes that do not decode as one"},
      {"error envelope", env, {}, {}, "cannot fetch the manifest of pods \"x\": denied"},
      {"no status: restarts 0, no parenthesis",
       R"({"spec":{"containers":[{"name":"a","image":"i"}],"serviceAccountName":"sa"},"status":null})",
       {{"serviceAccount: sa", "kv", 2}, {"restarts: 0", "kv", 1}, {"container a: i", "json", 24}}},
      {"stray and repeated statuses",
       R"({"spec":{"containers":[{"name":"a","image":"i"}]},"status":{"startTime":"2024-01-02T03:04:05Z",
          "containerStatuses":[{"name":"a","restartCount":1},{"name":"ghost","restartCount":5},
                               {"name":"a","ready":true,"restartCount":3}]}})",
       {{"started: 2024-01-02T03:04:05Z", "kv", 20},
        {"restarts: 9", "kv", 1},
        {"container a: i (ready true, restarts 3)", "json", 24}}},
      {"sections, empty ones included",
       R"({"metadata":{"labels":{}},"status":{"conditions":[]},"spec":{"volumes":[{"name":"v"}]}})",
       {{"restarts: 0", "kv", 1},
        {"[labels]", "json", 2},
        {"[conditions]", "json", 2},
        {"[volumes]", "json", 14}},
       {{"[labels]", "{}"}, {"[volumes]", R"([{"name":"v"}])"}}},
      {"scalar labels make no section",
       R"({"metadata":{"labels":"x"}})",
       {{"restarts: 0", "kv", 1}}},
      {"wrong types leave fields empty, the rest is read",
       R"({"spec":{"nodeName":7,"serviceAccountName":"sa","containers":[{"name":5,"image":"i"}]},
           "status":{"phase":["x"],"PODIP":"10.0.0.1","containerStatuses":[3,{"name":"b","ready":"yes",
           "restartCount":"4"},{"name":"c","restartCount":1.5},{"name":"d","restartCount":99999999999999999999}]}})",
       {{"podIP: 10.0.0.1", "kv", 8}, {"serviceAccount: sa", "kv", 2}, {"restarts: 0", "kv", 1}}},
      {"case-insensitive member names",
       R"({"spec":{"NODENAME":"n"},"status":{"Phase":"Pending"}})",
       {{"phase: Pending", "kv", 7}, {"node: n", "kv", 1}, {"restarts: 0", "kv", 1}}},
  };
  for (const Case& c : cases) Check(c);
}

TEST(PodView, ManifestRowLeavesOutTheFinalNewline) {
  ASSERT_EQ(kSelfTestPod.back(), '\n');
  util::Result<driverlib::Listing> got = buildPodView(kSelfTestPod);
  ASSERT_TRUE(got.ok());
  // The row size is one byte short of the input, and the child checked below holds the same
  // shortened text.
  EXPECT_EQ(got->rows.back(),
            (Resource{"[manifest]", "json", static_cast<int64_t>(kSelfTestPod.size() - 1)}));
  EXPECT_EQ(got->children.at("[manifest]"), kSelfTestPod.substr(0, kSelfTestPod.size() - 1));
}

}  // namespace
}  // namespace k8s_pod_driver
