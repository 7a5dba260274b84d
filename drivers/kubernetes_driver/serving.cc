#include "drivers/kubernetes_driver/serving.h"

#include <fmt/format.h>

#include "drivers/driverlib/envelope.h"
#include "util/format.h"

namespace kubernetes_driver {
namespace {

std::string envelope(const std::string& message) {
  driverlib::Diag(message);
  return driverlib::EncodeDriverReadError(message);
}

}  // namespace

std::string fetchObjectManifest(const kubernetesConfig& cfg, const MountState& state,
                                const std::string& name) {
  if (util::Status s = safePositional(state.Type, "kubernetes resource type"); !s.ok()) {
    return envelope(
        fmt::format("refusing to fetch the manifest of {}: {}", util::Quote(name), s.text()));
  }
  if (util::Status s = safePositional(name, "kubernetes object name"); !s.ok()) {
    return envelope(fmt::format("refusing to fetch a kubernetes manifest: {}", s.text()));
  }
  std::vector<std::string> args = {"get", "--context=" + state.Context};
  if (!state.Namespace.empty()) args.push_back("--namespace=" + state.Namespace);
  args.insert(args.end(), {state.Type, name, "-o", "json"});
  auto manifest = runReadOnlyKubectl(cfg, args);
  if (!manifest.ok()) {
    return envelope(fmt::format("cannot fetch the manifest of {} {}: {}", state.Type,
                                util::Quote(name), manifest.text()));
  }
  return std::move(*manifest);
}

void serveChildren(driverlib::MessageWriter& w, driverlib::MessageReader& r,
                   const kubernetesConfig& cfg, const MountState& state,
                   const std::map<std::string, childEntry>& children) {
  driverlib::ForEachRangeRequest(r, [&](const driverlib::RangeReq& req) {
    auto it = req.child.empty() ? children.end() : children.find(req.child);
    if (it == children.end()) return driverlib::SendRange(w, {});
    // A mount state is the opened driver's whole document, whatever range was asked.
    if (!it->second.isObject) return driverlib::SendRange(w, it->second.state);
    const std::string manifest = fetchObjectManifest(cfg, state, it->first);
    driverlib::SendRange(w, driverlib::SliceRange(manifest, req.offset, req.length));
  });
}

}  // namespace kubernetes_driver
