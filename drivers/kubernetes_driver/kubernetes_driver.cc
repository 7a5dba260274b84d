/*
 * Entry point of the kubernetes driver: Run passes ListAndServe to driverlib::RunWithDocument,
 * which supplies the mount-state document and the message writer and reader. ListAndServe checks
 * the document's size, resolves the settings, parses the state and lists one level, emitting the
 * first failure as an error message and stopping; on success it writes the rows and then serves
 * the level's children.
 */
#include "drivers/kubernetes_driver/kubernetes_driver.h"

#include <fmt/format.h>
#include <unistd.h>

#include "drivers/driverlib/runtime.h"
#include "drivers/kubernetes_driver/kubectl_runner.h"
#include "drivers/kubernetes_driver/levels.h"
#include "drivers/kubernetes_driver/mount_state.h"
#include "drivers/kubernetes_driver/serving.h"
#include "util/format.h"

namespace kubernetes_driver {

namespace {

void ListAndServe(driverlib::MessageWriter& w, driverlib::MessageReader& r,
                  std::string_view document) {
  // The size is checked before parsing so an oversized document is never parsed.
  if (document.size() > maxKubernetesMountStateBytes) {
    return driverlib::EmitError(w, fmt::format("cannot parse the kubernetes mount state: received "
                                               "{} bytes, but mount states are limited to "
                                               "{} bytes",
                                               document.size(), maxKubernetesMountStateBytes));
  }
  auto cfg = resolveKubernetesConfig();
  if (!cfg.ok()) return driverlib::EmitError(w, cfg.text());
  auto state = parseMountState(document);
  if (!state.ok()) return driverlib::EmitError(w, state.text());
  auto level = listLevel(*cfg, *state);
  if (!level.ok()) return driverlib::EmitError(w, level.text());
  // A failed listing write goes only to Diag and returns, so no children are served after an
  // incomplete listing.
  if (util::Status s = driverlib::WriteListing(w, level->rows); !s.ok()) {
    driverlib::Diag(
        fmt::format("Failed to encode kubernetes resources for context {} namespace {} type {}: {}",
                    util::Quote(state->Context), util::Quote(state->Namespace),
                    util::Quote(state->Type), s.text()));
    return;
  }
  serveChildren(w, r, *cfg, *state, level->children);
}

}  // namespace

void Run() {
  constexpr std::string_view kFetchFailure =
      "Kubernetes driver cannot start: failed to fetch the mount state";
  driverlib::RunWithDocument("Kubernetes driver", kFetchFailure, ListAndServe);
}

}  // namespace kubernetes_driver
