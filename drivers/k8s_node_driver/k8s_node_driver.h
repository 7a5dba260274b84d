// Opens "k8s-node" rows: a node's software versions, pod address range,
// addresses, capacity, conditions and taints as "kv" rows, then its labels and
// whole manifest as openable sections.
#ifndef QUORVANE_DRIVERS_K8S_NODE_DRIVER_K8S_NODE_DRIVER_H_
#define QUORVANE_DRIVERS_K8S_NODE_DRIVER_K8S_NODE_DRIVER_H_

#include <string>
#include <string_view>
#include <vector>

#include "drivers/driverlib/record_reader.h"
#include "drivers/driverlib/runtime.h"
#include "util/result.h"

namespace k8s_node_driver {

struct NodeTaint {
  std::string Key;
  std::string Value;
  std::string Effect;
  void Fields(driverlib::RecordFields& f);
};

struct NodeSpec {
  std::string PodCIDR;
  bool Unschedulable = false;
  std::vector<NodeTaint> Taints;
  void Fields(driverlib::RecordFields& f);
};

struct NodeInfo {
  std::string KubeletVersion;
  std::string OSImage;
  std::string OperatingSystem;
  std::string Architecture;
  std::string ContainerRuntimeVersion;
  std::string KernelVersion;
  void Fields(driverlib::RecordFields& f);
};

struct NodeAddress {
  std::string Type;
  std::string Address;
  void Fields(driverlib::RecordFields& f);
};

struct NodeCondition {
  std::string Type;
  std::string Status;
  void Fields(driverlib::RecordFields& f);
};

struct NodeStatus {
  k8s_node_driver::NodeInfo NodeInfo;
  std::vector<NodeAddress> Addresses;
  driverlib::StringTable Capacity;
  driverlib::StringTable Allocatable;
  std::vector<NodeCondition> Conditions;
  void Fields(driverlib::RecordFields& f);
};

void Run();

// The node driver's list operation: the error envelope lists as its message;
// a manifest is read leniently.
util::Result<driverlib::Listing> buildNodeView(std::string_view document);

}  // namespace k8s_node_driver

#endif  // QUORVANE_DRIVERS_K8S_NODE_DRIVER_K8S_NODE_DRIVER_H_
