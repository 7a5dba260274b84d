#include "drivers/kubernetes_driver/serving.h"

#include <fmt/format.h>
#include <zlib.h>

#include "drivers/driverlib/envelope.h"
#include "util/format.h"

namespace kubernetes_driver {
namespace {

std::string envelope(const std::string& message) {
  driverlib::Diag(message);
  return driverlib::EncodeDriverReadError(message);
}

// The manifest, or the message saying why it could not be read.
util::Result<std::string> readManifest(const kubernetesConfig& cfg, const MountState& state,
                                       const std::string& name) {
  if (util::Status s = safePositional(state.Type, "kubernetes resource type"); !s.ok()) {
    return util::Error{
        fmt::format("refusing to fetch the manifest of {}: {}", util::Quote(name), s.text())};
  }
  if (util::Status s = safePositional(name, "kubernetes object name"); !s.ok()) {
    return util::Error{fmt::format("refusing to fetch a kubernetes manifest: {}", s.text())};
  }
  std::vector<std::string> args = {"get", "--context=" + state.Context};
  if (!state.Namespace.empty()) args.push_back("--namespace=" + state.Namespace);
  args.insert(args.end(), {state.Type, name, "-o", "json"});
  auto manifest = runReadOnlyKubectl(cfg, args);
  if (!manifest.ok()) {
    return util::Error{fmt::format("cannot fetch the manifest of {} {}: {}", state.Type,
                                   util::Quote(name), manifest.text())};
  }
  return manifest;
}

// Length and CRC-32: a later read of the object tells by these alone whether
// it gave the same bytes, without the earlier bytes at hand.
std::string versionOf(std::string_view bytes) {
  const uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
  return fmt::format("{}:{:08x}", bytes.size(), crc);
}

// The bytes last read for an object row. The host asks for a large row a
// window at a time, each window naming the version the first reply gave:
// kept, they serve every window of one download from one kubectl run.
struct keptObject {
  std::string name;
  std::string version;
  std::string bytes;  // bounded by kubectl's output limit
};

void sendVersioned(driverlib::MessageWriter& w, std::string_view bytes, std::string_view version,
                   int64_t total) {
  driverlib::RangeReplyWriter reply(w);
  for (size_t i = 0; i < bytes.size(); i += driverlib::kRangePieceBytes) {
    if (!reply.Add(bytes.substr(i, driverlib::kRangePieceBytes))) return;  // the host is gone
  }
  reply.Finish({}, version, total);
}

void serveObject(driverlib::MessageWriter& w, const kubernetesConfig& cfg, const MountState& state,
                 const std::string& name, const driverlib::RangeReq& req, keptObject& kept) {
  if (req.version.empty() || kept.name != name || kept.version != req.version) {
    kept = {};  // one manifest in memory at a time
    std::string failure;
    kept.bytes = fetchObjectManifest(cfg, state, name, &failure);
    kept.name = name;
    kept.version = versionOf(kept.bytes);
    // A later window whose version is gone: its bytes would splice another
    // version of the object onto the ones already sent.
    if (!req.version.empty() && kept.version != req.version) {
      if (!failure.empty()) return driverlib::SendRangeError(w, failure);
      return driverlib::SendRangeError(
          w, fmt::format("cannot serve the manifest of {} {}: expected the version {} its download "
                         "began with, got {}: the object changed since",
                         state.Type, util::Quote(name), req.version, kept.version));
    }
  }
  const std::string_view bytes = driverlib::SliceRange(kept.bytes, req.offset, req.length);
  // A plain empty reply stays plain; the window that finds the end still says
  // which version ended there.
  sendVersioned(w, bytes, bytes.empty() && req.version.empty() ? "" : kept.version,
                static_cast<int64_t>(kept.bytes.size()));
}

}  // namespace

std::string fetchObjectManifest(const kubernetesConfig& cfg, const MountState& state,
                                const std::string& name, std::string* failure) {
  auto manifest = readManifest(cfg, state, name);
  if (manifest.ok()) return std::move(*manifest);
  if (failure != nullptr) *failure = manifest.text();
  return envelope(manifest.text());
}

void serveChildren(driverlib::MessageWriter& w, driverlib::MessageReader& r,
                   const kubernetesConfig& cfg, const MountState& state,
                   const std::map<std::string, childEntry>& children) {
  keptObject kept;
  driverlib::ForEachRangeRequest(r, [&](const driverlib::RangeReq& req) {
    auto it = req.child.empty() ? children.end() : children.find(req.child);
    if (it == children.end()) return driverlib::SendRange(w, {});
    // A mount state is the opened driver's whole document, whatever range was asked.
    if (!it->second.isObject) {
      const std::string& state = it->second.state;
      return driverlib::SendRange(w, state, {}, static_cast<int64_t>(state.size()));
    }
    serveObject(w, cfg, state, it->first, req, kept);
  });
}

}  // namespace kubernetes_driver
