// The glue between the host and the drivers: which driver opens a row kind,
// and running a named driver inside this process.
#ifndef QUORVANE_HOST_DISPATCH_H_
#define QUORVANE_HOST_DISPATCH_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The built-in drivers' names, in the order of the driver table in dispatch.cc.
std::span<const std::string_view> driverNames();

struct DriverChoice {
  std::string_view driver;  // empty when the kind opens nothing
  bool expandable;
};
DriverChoice driverForKind(std::string_view kind);

// Runs the named driver in this process; fatal when the name is not one whose
// unit is built in.
void runEmbeddedDriver(std::string_view name, std::vector<std::string> args);

}  // namespace host

#endif  // QUORVANE_HOST_DISPATCH_H_
