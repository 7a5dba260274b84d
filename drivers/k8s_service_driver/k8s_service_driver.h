// Opens "k8s-service" rows: a service's type, addresses, ports and selector as
// "kv" rows, then its port list, labels and whole manifest as openable sections.
#ifndef QUORVANE_DRIVERS_K8S_SERVICE_DRIVER_K8S_SERVICE_DRIVER_H_
#define QUORVANE_DRIVERS_K8S_SERVICE_DRIVER_K8S_SERVICE_DRIVER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/driverlib/record_reader.h"
#include "drivers/driverlib/runtime.h"
#include "util/result.h"

namespace k8s_service_driver {

struct ServicePort {
  std::string Name;
  int64_t Port = 0;
  std::string Protocol;
  std::optional<std::string> TargetPort;  // the member's JSON text, whatever its type
  int64_t NodePort = 0;
  void Fields(driverlib::RecordFields& f);
};

struct ServiceSpec {
  std::string Type;
  std::string ClusterIP;
  std::vector<std::string> ExternalIPs;
  driverlib::StringTable Selector;
  std::vector<ServicePort> Ports;
  void Fields(driverlib::RecordFields& f);
};

struct LoadBalancerIngress {
  std::string IP;
  std::string Hostname;
  void Fields(driverlib::RecordFields& f);
};

void Run();

// The service driver's list operation: the error envelope lists as its
// message; a manifest is read leniently.
util::Result<driverlib::Listing> buildServiceView(std::string_view document);

// "80/TCP -> 8080 (nodePort 30080)": the protocol defaults to TCP, the target
// to the port itself, and the node port shows unless it is 0.
std::string portValue(const ServicePort& p);
// The port's name, or its number when it has none.
std::string portLabel(const ServicePort& p);

}  // namespace k8s_service_driver

#endif  // QUORVANE_DRIVERS_K8S_SERVICE_DRIVER_K8S_SERVICE_DRIVER_H_
