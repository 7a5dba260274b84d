// Opens "kubernetes" rows: one level of a cluster's contexts, namespaces,
// resource types and objects per driver process, read through kubectl.
#ifndef QUORVANE_DRIVERS_KUBERNETES_DRIVER_KUBERNETES_DRIVER_H_
#define QUORVANE_DRIVERS_KUBERNETES_DRIVER_KUBERNETES_DRIVER_H_

namespace kubernetes_driver {

void Run();

}  // namespace kubernetes_driver

#endif  // QUORVANE_DRIVERS_KUBERNETES_DRIVER_KUBERNETES_DRIVER_H_
