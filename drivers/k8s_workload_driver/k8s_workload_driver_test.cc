/*
 * Table-driven checks of buildWorkloadView for the counters, settings, strategy fallback,
 * container source and sections that different workload kinds produce, plus the rejected empty
 * object and the error envelope. Each case states the rows that driverlib::CheckView must see, and
 * when needed the openable children or the error.
 */
#include "drivers/k8s_workload_driver/k8s_workload_driver.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "drivers/driverlib/envelope.h"
#include "drivers/driverlib/view_testing.h"

namespace k8s_workload_driver {
namespace {

using driverlib::Resource;
using Rows = std::vector<Resource>;
using Case = driverlib::ViewCase;

// Binds the shared checker to the workload view so the loop below passes only cases.
void Check(const Case& c) { driverlib::CheckView(buildWorkloadView, c); }

TEST(WorkloadView, Examples) {
  // Counter cases show the reading rules: failed 0 gives a row, succeeded null gives none, and
  // [1], {}, "2", 1.0 and true each give 0, while numberReady -7 gives "ready: -7" of size 2. The
  // job template is used only when the pod template path is missing, so an empty or null pod
  // template list yields no container rows. A container named by a number removes every container
  // row while the kind row stays. Two containers with the same title give two rows but one child
  // holding the later bytes.
  const std::vector<Case> cases = {
      {"only a kind", R"({"kind":"Deployment"})", {{"kind: Deployment", "kv", 10}}},
      {"a deployment's replica counts",
       R"({"kind":"Deployment","spec":{"replicas":3},
           "status":{"replicas":3,"readyReplicas":2,"availableReplicas":2,"updatedReplicas":3}})",
       {{"kind: Deployment", "kv", 10},
        {"desired: 3", "kv", 1},
        {"current: 3", "kv", 1},
        {"ready: 2", "kv", 1},
        {"available: 2", "kv", 1},
        {"updated: 3", "kv", 1}}},
      {"a daemon set's scheduling counts",
       R"({"status":{"desiredNumberScheduled":4,"numberReady":4}})",
       {{"desired: 4", "kv", 1}, {"ready: 4", "kv", 1}}},
      {"both members of a pair give both rows",
       R"({"spec":{"replicas":1},"status":{"desiredNumberScheduled":4,"numberReady":4,"readyReplicas":0}})",
       {{"desired: 1", "kv", 1},
        {"desired: 4", "kv", 1},
        {"ready: 0", "kv", 1},
        {"ready: 4", "kv", 1}}},
      {"counters: 0 shows, null does not, other types read as 0",
       R"({"status":{"failed":0,"succeeded":null,"active":[1],"replicas":{},"readyReplicas":"2",
           "updatedReplicas":1.0,"availableReplicas":true,"numberReady":-7}})",
       {{"current: 0", "kv", 1},
        {"ready: 0", "kv", 1},
        {"ready: -7", "kv", 2},
        {"available: 0", "kv", 1},
        {"updated: 0", "kv", 1},
        {"active: 0", "kv", 1},
        {"failed: 0", "kv", 1}}},
      {"suspend false", R"({"spec":{"suspend":false}})", {{"suspend: false", "kv", 5}}},
      {"suspend of another type reads as false",
       R"({"spec":{"suspend":"yes"}})",
       {{"suspend: false", "kv", 5}}},
      {"no strategy falls back to the update strategy",
       R"({"kind":"StatefulSet","spec":{"updateStrategy":{"type":"RollingUpdate"},"serviceName":"db"}})",
       {{"kind: StatefulSet", "kv", 11},
        {"strategy: RollingUpdate", "kv", 13},
        {"serviceName: db", "kv", 2}}},
      {"an empty strategy type falls back too",
       R"({"spec":{"strategy":{"type":""},"updateStrategy":{"type":"OnDelete"}}})",
       {{"strategy: OnDelete", "kv", 8}}},
      {"a strategy that is not an object is empty",
       R"({"spec":{"strategy":"Recreate","updateStrategy":{"type":"OnDelete"}}})",
       {{"strategy: OnDelete", "kv", 8}}},
      {"a cron job's containers come from its job template",
       R"({"kind":"CronJob","spec":{"schedule":"*/5 * * * *","suspend":true,
           "jobTemplate":{"spec":{"template":{"spec":{"containers":[{"name":"c","image":"busybox"}]}}}}},
           "status":{"lastScheduleTime":"2024-05-01T00:00:00Z"}})",
       {{"kind: CronJob", "kv", 7},
        {"schedule: */5 * * * *", "kv", 11},
        {"suspend: true", "kv", 4},
        {"lastSchedule: 2024-05-01T00:00:00Z", "kv", 20},
        {"container c: busybox", "json", 30}},
       {{"container c: busybox", R"({"name":"c","image":"busybox"})"}}},
      {"an empty pod template container list does not fall back",
       R"({"spec":{"template":{"spec":{"containers":[]}},
           "jobTemplate":{"spec":{"template":{"spec":{"containers":[{"name":"c","image":"i"}]}}}}}})"},
      {"a null pod template container list does not fall back",
       R"({"spec":{"template":{"spec":{"containers":null}},
           "jobTemplate":{"spec":{"template":{"spec":{"containers":[{"name":"c","image":"i"}]}}}}}})"},
      {"a container named by a number spoils the whole list only",
       R"({"kind":"Job","spec":{"template":{"spec":{"containers":[{"name":"a","image":"i"},{"name":5}]}}}})",
       {{"kind: Job", "kv", 3}}},
      {"two containers alike: two rows, the later one's bytes",
       R"({"spec":{"template":{"spec":{"containers":[{"name":"a","image":"i","n":1},{"name":"a","image":"i","n":2}]}}}})",
       {{"container a: i", "json", 30}, {"container a: i", "json", 30}},
       {{"container a: i", R"({"name":"a","image":"i","n":2})"}}},
      {"sections: empty ones included, null not",
       R"({"spec":{"selector":{"matchLabels":{"app":"w"}}},"status":{"conditions":[]},"metadata":{"labels":null}})",
       {{"[selector]", "json", 27}, {"[conditions]", "json", 2}},
       {{"[selector]", R"({"matchLabels":{"app":"w"}})"}, {"[conditions]", "[]"}}},
      {"a final newline is not part of the manifest row",
       "{\"kind\":\"Job\"}\n",
       {{"kind: Job", "kv", 3}}},
      {"the empty object",
       "{}",
       {},
       {},
       "cannot parse the workload manifest: expected a JSON object from kubectl get -o json, got 2 "
       "bytes that do not "
       "decode as one"},
      {"the error envelope", driverlib::EncodeDriverReadError("boom"), {}, {}, "boom"},
  };
  for (const Case& c : cases) Check(c);
}

}  // namespace
}  // namespace k8s_workload_driver
