/*
 * Table-driven checks of buildServiceView. Each case names a manifest and the rows, children or
 * error text it must produce through driverlib::CheckView. They pin the defaults for type,
 * protocol and target, and how entries of the wrong type inside the port, address, ingress and
 * selector members are treated. They also pin which sections appear for empty and null values and
 * which inputs are rejected outright.
 */
#include "drivers/k8s_service_driver/k8s_service_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/driverlib/envelope.h"
#include "drivers/driverlib/view_testing.h"

namespace k8s_service_driver {
namespace {

using driverlib::Resource;
using Rows = std::vector<Resource>;
using Case = driverlib::ViewCase;

// Failing cases append the input's byte count: "null\n" is 5 and the empty input 0.
const std::string kParse =
    "cannot parse the service manifest: expected a JSON object from kubectl get -o json, got ";

TEST(ServiceView, Examples) {
  // Sizes count value bytes, so "443/TCP -> admin" is 16. A port entry of the wrong type, such as
  // 5, still yields a row with every field defaulted, "port 0: 0/TCP -> 0". Ingress entries 7 and
  // null yield nothing because both their texts stay empty. A port given as "80" or 1.5 reads as
  // 0. An envelope whose message is empty is not taken as an error and lists like a manifest with
  // no spec.
  const std::vector<Case> cases = {
      {"no spec", R"({"kind":"Service"})", {{"type: ClusterIP", "kv", 9}}},
      {"an envelope without a message is a manifest",
       R"({"apiVersion":"quorvane.local/v1","kind":"DriverReadError","message":""})",
       {{"type: ClusterIP", "kv", 9}}},
      {"the two ports of the examples",
       R"({"spec":{"type":"NodePort","clusterIP":"10.96.0.1","ports":[
           {"name":"web","port":80,"protocol":"TCP","targetPort":8080,"nodePort":30080},
           {"port":443,"targetPort":"admin"}]}})",
       {{"type: NodePort", "kv", 8},
        {"clusterIP: 10.96.0.1", "kv", 9},
        {"port web: 80/TCP -> 8080 (nodePort 30080)", "kv", 31},
        {"port 443: 443/TCP -> admin", "kv", 16},
        {"[ports]", "json", 136}}},
      {"external addresses that are texts and not empty",
       R"({"spec":{"externalIPs":["a","",5,"b"]}})",
       {{"type: ClusterIP", "kv", 9}, {"externalIP: a", "kv", 1}, {"externalIP: b", "kv", 1}}},
      {"load balancer ingress: the address, else the host name",
       R"({"status":{"loadBalancer":{"ingress":[{"ip":"","hostname":"h"},{"ip":"1.2.3.4","hostname":"x"},
           {"ip":"","hostname":""},7,null]}}})",
       {{"type: ClusterIP", "kv", 9},
        {"loadBalancer: h", "kv", 1},
        {"loadBalancer: 1.2.3.4", "kv", 7}}},
      {"ingress that is not a list",
       R"({"status":{"loadBalancer":{"ingress":{"ip":"1.1.1.1"}}}})",
       {{"type: ClusterIP", "kv", 9}}},
      {"port targets: defaulted, empty text, null, and ports of the wrong type",
       R"({"spec":{"ports":[{"port":80},{"port":81,"targetPort":""},{"port":82,"targetPort":null},5,
           {"port":"80","protocol":"UDP","targetPort":{"a":1}},{"port":1.5,"nodePort":-1,"targetPort":true}]}})",
       {{"type: ClusterIP", "kv", 9},
        {"port 80: 80/TCP -> 80", "kv", 12},
        {"port 81: 81/TCP -> \"\"", "kv", 12},
        {"port 82: 82/TCP -> null", "kv", 14},
        {"port 0: 0/TCP -> 0", "kv", 10},
        {"port 0: 0/UDP -> {\"a\":1}", "kv", 16},
        {"port 0: 0/TCP -> true (nodePort -1)", "kv", 27},
        {"[ports]", "json", 182}}},
      {"node port 0 adds nothing",
       R"({"spec":{"ports":[{"name":"p","port":1,"nodePort":0}]}})",
       {{"type: ClusterIP", "kv", 9}, {"port p: 1/TCP -> 1", "kv", 10}, {"[ports]", "json", 36}}},
      {"selector keys in byte order, empty values left out",
       R"({"spec":{"selector":{"b":"2","a":"1","c":"","d":4}}})",
       {{"type: ClusterIP", "kv", 9}, {"selector a: 1", "kv", 1}, {"selector b: 2", "kv", 1}}},
      {"empty port list and labels",
       R"({"spec":{"ports":[]},"metadata":{"labels":{}}})",
       {{"type: ClusterIP", "kv", 9}, {"[ports]", "json", 2}, {"[labels]", "json", 2}},
       {{"[ports]", "[]"}, {"[labels]", "{}"}}},
      {"null labels", R"({"metadata":{"labels":null}})", {{"type: ClusterIP", "kv", 9}}},
      {"a spec that is not an object",
       R"({"spec":[{"type":"LoadBalancer"}]})",
       {{"type: ClusterIP", "kv", 9}}},
      {"a final newline is not part of the manifest row",
       "{\"kind\":\"Service\"}\n",
       {{"type: ClusterIP", "kv", 9}}},
      {"the empty object", "{}", {}, {}, kParse + "2 bytes that do not decode as one"},
      {"an array", "[{\"a\":1}]", {}, {}, kParse + "9 bytes that do not decode as one"},
      {"a scalar", "42", {}, {}, kParse + "2 bytes that do not decode as one"},
      {"null", "null\n", {}, {}, kParse + "5 bytes that do not decode as one"},
      {"empty", "", {}, {}, kParse + "0 bytes that do not decode as one"},
      {"the error envelope", driverlib::EncodeDriverReadError("m"), {}, {}, "m"},
  };
  for (const Case& c : cases) driverlib::CheckView(buildServiceView, c);
}

}  // namespace
}  // namespace k8s_service_driver
