/*
 * Builds the listing for a service manifest. After ManifestMembers accepts the document, the spec
 * and the load balancer ingress list are read leniently. portLabel and portValue turn each port
 * into one row, the selector is listed in sorted key order, and the raw port list, labels and
 * manifest become openable sections.
 */
#include "drivers/k8s_service_driver/k8s_service_driver.h"

#include <fmt/format.h>

#include "drivers/driverlib/json_tree.h"
#include "drivers/driverlib/views.h"

namespace k8s_service_driver {

void ServicePort::Fields(driverlib::RecordFields& f) {
  f.Text("name", &Name);
  f.Int("port", &Port);
  f.Text("protocol", &Protocol);
  f.Raw("targetPort", &TargetPort);
  f.Int("nodePort", &NodePort);
}

void ServiceSpec::Fields(driverlib::RecordFields& f) {
  f.Text("type", &Type);
  f.Text("clusterIP", &ClusterIP);
  f.TextList("externalIPs", &ExternalIPs);
  f.TextMap("selector", &Selector);
  f.List("ports", &Ports);
}

void LoadBalancerIngress::Fields(driverlib::RecordFields& f) {
  f.Text("ip", &IP);
  f.Text("hostname", &Hostname);
}

void Run() { driverlib::Run("Service driver", buildServiceView); }

std::string portValue(const ServicePort& p) {
  // The target is the member's raw JSON rendered as a scalar, so only an absent targetPort falls
  // back to the port. An empty string shows as "" and null as null.
  std::string target = p.TargetPort ? driverlib::RenderScalar(*p.TargetPort) : std::string();
  if (target.empty()) target = fmt::format("{}", p.Port);
  std::string out =
      fmt::format("{}/{} -> {}", p.Port, p.Protocol.empty() ? "TCP" : p.Protocol, target);
  // Any non-zero value shows, negatives included: nodePort -1 gives " (nodePort -1)".
  if (p.NodePort != 0) out += fmt::format(" (nodePort {})", p.NodePort);
  return out;
}

std::string portLabel(const ServicePort& p) {
  return p.Name.empty() ? fmt::format("{}", p.Port) : p.Name;
}

util::Result<driverlib::Listing> buildServiceView(std::string_view document) {
  util::Result<driverlib::RawTable> top = driverlib::ManifestMembers(document, "service");
  if (!top.ok()) return top.error();
  const auto spec = driverlib::ReadLenient<ServiceSpec>(driverlib::RawField(*top, "spec"));
  const auto ingress = driverlib::ReadLenientList<LoadBalancerIngress>(
      driverlib::RawAtPath(*top, {"status", "loadBalancer", "ingress"}));

  driverlib::Listing out;
  auto& rows = out.rows;
  // Pushed directly rather than through AppendKV, so the type row appears on every successful
  // listing, as ClusterIP when the member is missing or empty.
  rows.push_back(driverlib::KV("type", spec.Type.empty() ? "ClusterIP" : spec.Type));
  driverlib::AppendKV(&rows, "clusterIP", spec.ClusterIP);
  for (const std::string& ip : spec.ExternalIPs) driverlib::AppendKV(&rows, "externalIP", ip);
  for (const LoadBalancerIngress& in : ingress) {
    // The address wins over the host name; an entry with both empty adds no row.
    driverlib::AppendKV(&rows, "loadBalancer", in.IP.empty() ? in.Hostname : in.IP);
  }
  // Pushed directly, so every port gets a row, even one whose members all defaulted.
  for (const ServicePort& p : spec.Ports)
    rows.push_back(driverlib::KV("port " + portLabel(p), portValue(p)));
  // Sorted keys keep the rows in a stable byte order; empty values get no row.
  for (const std::string& key : driverlib::SortedStringKeys(spec.Selector)) {
    driverlib::AppendKV(&rows, "selector " + key, spec.Selector.at(key));
  }

  auto at = [&](std::initializer_list<std::string_view> path) {
    return driverlib::RawAtPath(*top, path).value_or("");
  };
  driverlib::AppendSection(&rows, &out.children, "[ports]", at({"spec", "ports"}));
  driverlib::AppendSection(&rows, &out.children, "[labels]", at({"metadata", "labels"}));
  driverlib::AppendSection(&rows, &out.children, "[manifest]", document);
  return out;
}

}  // namespace k8s_service_driver
