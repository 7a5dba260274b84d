/*
 * Runs one Git driver process from the host's document to serving. Run hands RunWithDocument the
 * callback ListAndServe, which rejects an oversized document, parses the mount state, resolves the
 * configuration with standard input watched, builds the listing of the state's view through
 * listLevel, writes its rows and then serves the children named by those rows. Each failure before
 * writing is sent back as one error message; a failure while writing is only logged.
 */
#include "drivers/git_driver/git_driver.h"

#include <fmt/format.h>
#include <unistd.h>

#include "drivers/driverlib/listing_writer.h"
#include "drivers/driverlib/runtime.h"
#include "drivers/git_driver/serving.h"
#include "drivers/git_driver/worktree_views.h"
#include "util/format.h"

namespace git_driver {
namespace {

constexpr std::string_view kDisplayName = "Git driver";

// A view that found nothing to list says so with a present empty list ([]);
// a view without a list at all is written as null.
util::Status WriteRows(driverlib::ListingWriter& listing,
                       const std::optional<std::vector<driverlib::Resource>>& rows) {
  // Absent rows write nothing, and Finish is told whether a list existed, so an empty list and no
  // list encode differently.
  if (rows) {
    for (const driverlib::Resource& row : *rows) listing.Add(row);
  }
  return listing.Finish(rows.has_value());
}

}  // namespace

// The four named views go to their own listers; any other view string goes to
// listWorkingTreeState, which covers the uncommitted, staged, unstaged, untracked and conflicted
// sections.
util::Result<GitListing> listLevel(const gitConfig& cfg, const MountState& state) {
  const std::string& view = state.View;
  if (view == "repository") return listRepository(cfg);
  if (view == "commits") return listCommits(cfg);
  if (view == "commit") return listCommit(cfg, state.Revision);
  if (view == "committed") return listCommittedFiles(cfg);
  return listWorkingTreeState(cfg, view);
}

namespace {

void ListAndServe(driverlib::MessageWriter& w, driverlib::MessageReader& r,
                  std::string_view document) {
  // The size is checked before parsing, so an oversized document is answered with an error message
  // instead of being parsed at all.
  if (document.size() > maxGitMountStateBytes) {
    return driverlib::EmitError(w, fmt::format("cannot parse the Git mount state: received {} "
                                               "bytes, but mount states are limited to {} bytes",
                                               document.size(), maxGitMountStateBytes));
  }
  auto state = parseMountState(document);
  if (!state.ok()) return driverlib::EmitError(w, state.text());
  // The host closing the input while git runs stops the run: nobody is left
  // to take what it makes.
  auto cfg = resolveGitConfig(state->Repository, STDIN_FILENO);
  if (!cfg.ok()) return driverlib::EmitError(w, cfg.text());
  // From here the state names the resolved top-level directory rather than the path received.
  state->Repository = cfg->repository;

  auto listing = listLevel(*cfg, *state);
  // A view that cannot be read is logged with the repository and view, then sent to the host as
  // the listing's error.
  if (!listing.ok()) {
    driverlib::Diag(fmt::format("Git driver could not read repository {} view {}: {}",
                                util::Quote(cfg->repository), util::Quote(state->View),
                                listing.text()));
    return driverlib::EmitError(w, listing.text());
  }
  driverlib::ListingWriter written(w);
  // Once writing has begun no error listing follows; an encoding failure is only logged, and the
  // function returns without serving any child.
  if (util::Status s = WriteRows(written, listing->rows); !s.ok()) {
    driverlib::Diag(
        fmt::format("Git driver could not encode {} resources for repository {} view {}: {}",
                    listing->rows ? listing->rows->size() : 0, util::Quote(cfg->repository),
                    util::Quote(state->View), s.text()));
    return;
  }
  // The children map and the names the writer recorded go to serveChildren together.
  serveChildren(w, r, *cfg, listing->children, written.names());
}

}  // namespace

void Run() {
  constexpr std::string_view kFetchFailure =
      "Git driver could not start: expected a repository path or mount state from the parent "
      "driver, got";
  // kFetchFailure is the message for a document that could not be received; the rest of the run
  // happens in ListAndServe.
  driverlib::RunWithDocument(kDisplayName, kFetchFailure, ListAndServe);
}

}  // namespace git_driver
