// The Kubernetes object views as the host sees them: each driver gets a
// manifest (or the error envelope) as its document, lists its view and serves
// the rows' bytes, which open further with the JSON and text drivers.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "drivers/driverlib/envelope.h"
#include "tests/support/driver_process.h"

namespace {

using driverlib::Resource;
using itest::DriverProcess;
using Rows = std::vector<Resource>;

// Opens `document` with `driver` and returns the rows it lists.
Rows Open(DriverProcess& p, std::string_view document) {
  // Open sends the document and reads one listing; on failure it returns no rows, so the caller's
  // comparison reports a mismatch instead of dereferencing a failed result.
  p.SendDocument(document);
  auto rows = p.Listing();
  EXPECT_TRUE(rows.ok()) << rows.text();
  return rows.ok() ? *rows : Rows{};
}

// An envelope lists as its one error row, which is also the driver's diagnostic,
// and the driver ends without serving.
void ExpectEnvelopeListsItsMessage(const std::string& driver) {
  // The helper runs from several tests, so the trace tags any failure with the driver under test.
  SCOPED_TRACE(driver);
  const std::string message =
      "cannot fetch the manifest of things \"x\": Error from server (Forbidden)";
  DriverProcess p({"--driver", driver});
  // The envelope built by EncodeDriverReadError carries a fetch failure as the document; the
  // driver lists its message unchanged as one error row of size 0.
  EXPECT_EQ(Open(p, driverlib::EncodeDriverReadError(message)), (Rows{{message, "error", 0}}));
  EXPECT_EQ(p.Next().text(), "EOF");
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_EQ(p.Stderr(), message + "\n");
}

TEST(PodDriver, ListsThePodAndServesItsParts) {
  const std::string manifest =
      R"({"kind":"Pod","metadata":{"name":"quorvane-pod","labels":{"app":"q"}},)"
      R"("spec":{"nodeName":"quorvane-node","containers":[{"name":"main","image":"quorvane/pod:latest"}]},)"
      R"("status":{"phase":"Running","podIP":"10.1.2.3","containerStatuses":[{"name":"main","ready":true,"restartCount":2}]}})"
      "\n";
  // The container row joins the spec entry's name and image with the status entry's ready flag and
  // restart count.
  const std::string container = "container main: quorvane/pod:latest (ready true, restarts 2)";
  DriverProcess pod({"--driver", "k8s_pod_driver"});
  // kv sizes are the unquoted value's length (7 for Running, 1 for 2), json sizes are the served
  // text's length (45 for the container object, 11 for the labels), and the manifest row is one
  // byte short because the trailing newline is dropped.
  EXPECT_EQ(Open(pod, manifest),
            (Rows{{"phase: Running", "kv", 7},
                  {"node: quorvane-node", "kv", 13},
                  {"podIP: 10.1.2.3", "kv", 8},
                  {"restarts: 2", "kv", 1},
                  {container, "json", 45},
                  {"[labels]", "json", 11},
                  {"[manifest]", "json", static_cast<int64_t>(manifest.size() - 1)}}));
  EXPECT_EQ(pod.Range("[manifest]").value(), manifest.substr(0, manifest.size() - 1));
  // Offset 2 with length 4 skips the brace and the opening quote to land on kind.
  EXPECT_EQ(pod.Range("[manifest]", 2, 4).value(), "kind");
  EXPECT_EQ(pod.Range("[labels]").value(), R"({"app":"q"})");
  // A kv row serves no bytes.
  EXPECT_EQ(pod.Range("phase: Running").value(), "");
  // The container row serves the spec entry alone, without the status fields shown in its name.
  const std::string element = pod.Range(container).value();
  EXPECT_EQ(element, R"({"name":"main","image":"quorvane/pod:latest"})");

  DriverProcess json({"--driver", "json_driver"});
  // The json driver orders the element's members by name, so image comes before name, and counts
  // each string value with its quotes: 21 and 6.
  EXPECT_EQ(Open(json, element),
            (Rows{{"image: quorvane/pod:latest", "kv", 21}, {"name: main", "kv", 6}}));
  EXPECT_EQ(json.Wait(), 0);
  EXPECT_EQ(pod.Wait(), 0);
  EXPECT_EQ(pod.Stderr(), "");
}

TEST(PodDriver, RefusedManifestAndBrokenDocument) {
  ExpectEnvelopeListsItsMessage("k8s_pod_driver");
  DriverProcess p({"--driver", "k8s_pod_driver"});
  EXPECT_EQ(Open(p, "null"), (Rows{{"cannot parse the pod manifest: expected a JSON object from "
                                    "kubectl get -o json, got 4 bytes that "
                                    "do not decode as one",
                                    "error", 0}}));
  EXPECT_EQ(p.Wait(), 0);
}

TEST(ConfigMapDriver, ListsASecretAndServesItsDecodedValues) {
  const std::string manifest =
      R"({"apiVersion":"v1","kind":"Secret","type":"Opaque","immutable":true,)"
      R"("data":{"url":"c2VlIGh0dHA6Ly8xMjcuMC4wLjE6OC94","bad":"!"},"binaryData":{"raw":"/w=="}})"
      "\n";
  DriverProcess secret({"--driver", "k8s_configmap_driver"});
  // Data entries come out in key order, bad before url although the manifest has url first; a
  // value that fails to decode becomes an error row in its place while the others still list, and
  // the binaryData entry follows them.
  EXPECT_EQ(
      Open(secret, manifest),
      (Rows{{"kind: Secret", "kv", 6},
            {"type: Opaque", "kv", 6},
            {"immutable: true", "kv", 4},
            {"bad: expected base64 data, got decode error: illegal base64 data at input byte 0",
             "error", 0},
            {"url", "text", 24},
            {"raw", "file", 1},
            {"[manifest]", "json", static_cast<int64_t>(manifest.size() - 1)}}));
  // The url row serves its decoded value, 24 bytes, not the base64 text held in the manifest.
  const std::string value = secret.Range("url").value();
  EXPECT_EQ(value, "see http://127.0.0.1:8/x");
  EXPECT_EQ(secret.Range("url", 4, 4).value(), "http");
  // The binaryData entry decodes to a single byte, matching its listed size of 1.
  EXPECT_EQ(secret.Range("raw").value(), "\xff");
  EXPECT_EQ(secret.Range("bad").value(), "");
  EXPECT_EQ(secret.Range("[manifest]").value(), manifest.substr(0, manifest.size() - 1));

  // An entry opens as text.
  DriverProcess text({"--driver", "text_driver"});
  EXPECT_EQ(Open(text, value), (Rows{{"http://127.0.0.1:8/x", "url", 20}}));
  EXPECT_EQ(text.Wait(), 0);
  EXPECT_EQ(secret.Wait(), 0);
  EXPECT_EQ(secret.Stderr(), "");
}

TEST(ConfigMapDriver, NullListsNothingAndStrictFailuresAreOneRow) {
  ExpectEnvelopeListsItsMessage("k8s_configmap_driver");
  {
    DriverProcess p({"--driver", "k8s_configmap_driver"});
    p.SendDocument("null");
    EXPECT_EQ(p.Next().value(), itest::kDocumentRequest);
    EXPECT_EQ(p.Next().value(), R"({"resources":null})");
    EXPECT_EQ(p.Next().text(), "EOF");
    EXPECT_EQ(p.Wait(), 0);
  }
  DriverProcess p({"--driver", "k8s_configmap_driver"});
  // A member of the wrong type fails the whole manifest rather than one row; 16 is the length of
  // {"data":{"k":5}}.
  EXPECT_EQ(
      Open(p, R"({"data":{"k":5}})"),
      (Rows{
          {"cannot parse the configmap or secret manifest: expected a JSON object from kubectl get "
           "-o json, "
           "got 16 bytes with error: cannot read member \"data\": expected a string, got number 5",
           "error", 0}}));
  EXPECT_EQ(p.Wait(), 0);
}

TEST(WorkloadDriver, ListsADeploymentAndServesItsContainers) {
  const std::string manifest =
      R"({"kind":"Deployment","metadata":{"labels":{"app":"w"}},"spec":{"replicas":2,"strategy":{"type":"Recreate"},)"
      R"("selector":{"matchLabels":{"app":"w"}},"template":{"spec":{"containers":[{"name":"web","image":"nginx"}]}}},)"
      R"("status":{"replicas":2,"readyReplicas":1,"conditions":[{"type":"Available","status":"True"}]}})";
  DriverProcess w({"--driver", "k8s_workload_driver"});
  // desired comes from spec.replicas, current from status.replicas and ready from readyReplicas;
  // the container row is named from its name and image, and selector, conditions and labels are
  // served as JSON, 27 bytes for the selector.
  EXPECT_EQ(Open(w, manifest),
            (Rows{{"kind: Deployment", "kv", 10},
                  {"desired: 2", "kv", 1},
                  {"current: 2", "kv", 1},
                  {"ready: 1", "kv", 1},
                  {"strategy: Recreate", "kv", 8},
                  {"container web: nginx", "json", 30},
                  {"[selector]", "json", 27},
                  {"[conditions]", "json", 38},
                  {"[labels]", "json", 11},
                  {"[manifest]", "json", static_cast<int64_t>(manifest.size())}}));
  EXPECT_EQ(w.Range("container web: nginx").value(), R"({"name":"web","image":"nginx"})");
  EXPECT_EQ(w.Range("[conditions]").value(), R"([{"type":"Available","status":"True"}])");
  // This manifest has no trailing newline, so the row serves it whole and its size above is the
  // full length.
  EXPECT_EQ(w.Range("[manifest]").value(), manifest);
  EXPECT_EQ(w.Wait(), 0);
  EXPECT_EQ(w.Stderr(), "");
  ExpectEnvelopeListsItsMessage("k8s_workload_driver");
}

TEST(ServiceDriver, ListsAServiceAndServesItsPorts) {
  const std::string manifest =
      R"({"kind":"Service","metadata":{"labels":{"app":"s"}},"spec":{"type":"LoadBalancer","clusterIP":"10.0.0.9",)"
      R"("ports":[{"name":"http","port":80,"targetPort":"web"}],"selector":{"app":"s"}},)"
      R"("status":{"loadBalancer":{"ingress":[{"hostname":"lb.local"}]}}})"
      "\r\n";
  DriverProcess s({"--driver", "k8s_service_driver"});
  // Both the carriage return and the line feed are dropped from the manifest row, hence size minus
  // 2; the port row's value 80/TCP -> web is 13 bytes and shows TCP although the port names no
  // protocol.
  EXPECT_EQ(Open(s, manifest),
            (Rows{{"type: LoadBalancer", "kv", 12},
                  {"clusterIP: 10.0.0.9", "kv", 8},
                  {"loadBalancer: lb.local", "kv", 8},
                  {"port http: 80/TCP -> web", "kv", 13},
                  {"selector app: s", "kv", 1},
                  {"[ports]", "json", 46},
                  {"[labels]", "json", 11},
                  {"[manifest]", "json", static_cast<int64_t>(manifest.size() - 2)}}));
  const std::string ports = s.Range("[ports]").value();
  EXPECT_EQ(ports, R"([{"name":"http","port":80,"targetPort":"web"}])");
  // Length -1 reads to the end of the row.
  EXPECT_EQ(s.Range("[manifest]", 0, -1).value(), manifest.substr(0, manifest.size() - 2));
  EXPECT_EQ(s.Range("type: LoadBalancer").value(), "");

  DriverProcess json({"--driver", "json_driver"});
  // The one port object lists as element [0], its 44 bytes being the 46-byte array without its
  // brackets.
  EXPECT_EQ(Open(json, ports), (Rows{{"[0]", "json", 44}}));
  EXPECT_EQ(json.Wait(), 0);
  EXPECT_EQ(s.Wait(), 0);
  ExpectEnvelopeListsItsMessage("k8s_service_driver");
}

TEST(NodeDriver, ListsANodeAndServesItsLabels) {
  const std::string manifest =
      R"({"kind":"Node","metadata":{"labels":{"kubernetes.io/os":"linux"}},"spec":{"unschedulable":true},)"
      R"("status":{"nodeInfo":{"kubeletVersion":"v1.29.0"},"capacity":{"cpu":"2"},)"
      R"("conditions":[{"type":"Ready","status":"True"}]}})";
  DriverProcess n({"--driver", "k8s_node_driver"});
  // Node rows draw on nodeInfo, spec, capacity and conditions, each kv size being the value's
  // length, 7 for v1.29.0.
  EXPECT_EQ(Open(n, manifest),
            (Rows{{"kubeletVersion: v1.29.0", "kv", 7},
                  {"unschedulable: true", "kv", 4},
                  {"capacity cpu: 2", "kv", 1},
                  {"condition Ready: True", "kv", 4},
                  {"[labels]", "json", 28},
                  {"[manifest]", "json", static_cast<int64_t>(manifest.size())}}));
  EXPECT_EQ(n.Range("[labels]").value(), R"({"kubernetes.io/os":"linux"})");
  // Offset 28 is exactly the labels' length, so nothing is left to serve; a negative offset also
  // serves nothing.
  EXPECT_EQ(n.Range("[labels]", 28).value(), "");
  EXPECT_EQ(n.Range("[labels]", -1).value(), "");
  // The empty name matches no row.
  EXPECT_EQ(n.Range("").value(), "");
  EXPECT_EQ(n.Wait(), 0);
  EXPECT_EQ(n.Stderr(), "");
  ExpectEnvelopeListsItsMessage("k8s_node_driver");
}

}  // namespace
