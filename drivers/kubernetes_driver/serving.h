// The bytes of the rows once the listing is out: a level row its mount state,
// an object row its manifest read through kubectl at the moment of the request,
// or the error envelope when that read fails. A request that names the version
// an earlier reply gave (a later window of one download) gets the bytes of
// that version or an error, never those of another.
#ifndef QUORVANE_DRIVERS_KUBERNETES_DRIVER_SERVING_H_
#define QUORVANE_DRIVERS_KUBERNETES_DRIVER_SERVING_H_

#include <map>
#include <string>

#include "drivers/driverlib/runtime.h"
#include "drivers/kubernetes_driver/kubectl_runner.h"
#include "drivers/kubernetes_driver/levels.h"
#include "drivers/kubernetes_driver/mount_state.h"

namespace kubernetes_driver {

// Answers range requests until the input ends or cannot be read.
void serveChildren(driverlib::MessageWriter& w, driverlib::MessageReader& r,
                   const kubernetesConfig& cfg, const MountState& state,
                   const std::map<std::string, childEntry>& children);

// The manifest of one object of the state's type, or an envelope naming why
// it could not be read, that reason then in `failure`; never fails.
std::string fetchObjectManifest(const kubernetesConfig& cfg, const MountState& state,
                                const std::string& name, std::string* failure = nullptr);

}  // namespace kubernetes_driver

#endif  // QUORVANE_DRIVERS_KUBERNETES_DRIVER_SERVING_H_
