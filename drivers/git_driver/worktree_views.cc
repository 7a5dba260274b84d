/*
 * Builds one view of the working tree from the NUL-separated porcelain v1 records of git status.
 * Each record is split into its two-letter status and its path, and records outside the view are
 * dropped. The rest are labelled, examined on disk through a single WorkingPaths for the listing,
 * and given a fileSource that later range requests read. Rows beyond maxResults are still counted
 * for the limit notice. Submodules and rows with nothing to read become rows of kind "kv", with no
 * children entry.
 */
#include "drivers/git_driver/worktree_views.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "drivers/driverlib/files.h"
#include "drivers/git_driver/serving.h"
#include "util/format.h"
#include "util/paths.h"

namespace git_driver {
namespace {

using driverlib::Resource;

struct ConflictCode {
  std::string_view code;
  std::string_view label;
};

// The seven unmerged XY pairs of git status; any other pair has an empty label and so is not a
// conflict.
constexpr ConflictCode kConflicts[] = {
    {"AA", "both added"},    {"AU", "added by us"},   {"DD", "both deleted"},
    {"DU", "deleted by us"}, {"UA", "added by them"}, {"UD", "deleted by them"},
    {"UU", "both modified"},
};

std::string_view ConflictLabel(std::string_view status) {
  for (const ConflictCode& c : kConflicts) {
    if (c.code == status) return c.label;
  }
  return {};
}

}  // namespace

bool isConflictStatus(std::string_view status) { return !ConflictLabel(status).empty(); }

util::Result<StatusRecord> parseStatusRecord(std::string_view repository, std::string_view record) {
  if (record.size() < 4 || record[2] != ' ') {
    return util::Error{
        fmt::format("cannot parse Git working-tree status for repository {}: expected an XY "
                    "status, space and path, got {}",
                    repository, util::Quote(record))};
  }
  return StatusRecord{record.substr(0, 2), record.substr(3)};
}

bool statusMatchesView(std::string_view status, std::string_view view) {
  // Relies on the two status letters that parseStatusRecord guarantees.
  const char x = status[0], y = status[1];
  if (view == "staged") return !isConflictStatus(status) && x != ' ' && status != "??";
  if (view == "unstaged") return !isConflictStatus(status) && y != ' ' && status != "??";
  if (view == "untracked") return status == "??";
  if (view == "conflicted") return isConflictStatus(status);
  // Every record except the ignored ones, "!!".
  if (view == "uncommitted") return status != "!!";
  return false;
}

std::string statusLabel(std::string_view status, std::string_view view) {
  const std::string_view x = status.substr(0, 1), y = status.substr(1, 1);
  if (view == "staged") return singleStatusLabel(x);
  if (view == "unstaged") return singleStatusLabel(y);
  if (view == "untracked") return "untracked";
  if (view == "conflicted") return std::string(ConflictLabel(status));
  // For the uncommitted view a conflict keeps its label, and other records join both sides. For
  // example "MM" becomes "staged …, unstaged …", and " M" becomes only the unstaged part.
  if (isConflictStatus(status)) return fmt::format("conflicted, {}", ConflictLabel(status));
  if (status == "??") return "untracked";
  std::string label;
  if (x != " ") label = "staged " + singleStatusLabel(x);
  if (y != " ") {
    if (!label.empty()) label += ", ";
    label += "unstaged " + singleStatusLabel(y);
  }
  return label;
}

fileSource sourceForView(std::string_view view, std::string_view status, std::string_view path,
                         bool exists) {
  const char x = status[0];
  // A staged row reads the index unless it was deleted there. Other views read the file when it
  // exists on disk. A missing file falls back to the index only in the uncommitted view, and only
  // when it is staged and not deleted; otherwise the row has no source.
  const auto mode = [&]() -> std::string_view {
    if (view == "staged") return x == 'D' ? "" : "index";
    if (exists) return "worktree";
    if (view != "uncommitted" || x == 'D' || x == ' ' || status == "??") return "";
    return "index";
  };
  return fileSource{std::string(mode()), std::string(path), ""};
}

bool isSubmodule(std::string_view status, const WorkingEntry& entry) {
  return entry.directory && status != "??" && status[0] != 'D' && status[1] != 'D';
}

WorkingEntry examineWorkingPath(WorkingPaths& paths, std::string_view path) {
  std::string full;
  struct stat st;
  // A default entry when the check or lstat fails, so such rows fall back to the index or to no
  // source.
  if (!paths.Lstat(path, &full, &st)) return {};
  if (S_ISLNK(st.st_mode)) {
    auto target = readLinkText(paths.Dir(), paths::Base(full).c_str(), full);
    // A link's size is the length of its target text, as readWorkingFile would serve it, or -1
    // when that text cannot be read.
    return {true, false, target.ok() ? static_cast<int64_t>(target->size()) : -1};
  }
  return {true, S_ISDIR(st.st_mode), static_cast<int64_t>(st.st_size)};
}

util::Result<GitListing> listWorkingTreeState(const gitConfig& cfg, std::string_view view) {
  // A submodule's own changes would be found by a status run inside it, under
  // its own configuration, which may name programs; its new commits still show.
  GitResult status = runGit(cfg, {"status", "--porcelain=v1", "-z", "--untracked-files=all",
                                  "--no-renames", "--ignore-submodules=dirty", "--"});
  if (!status.ok()) return *status.error;
  return parseWorkingTreeState(cfg, view, status.output());
}

util::Result<GitListing> parseWorkingTreeState(const gitConfig& cfg, std::string_view view,
                                               std::string_view output) {
  GitListing l;
  std::vector<Resource>& rows = l.rows.emplace();
  // One walker for all records, so consecutive paths in the same directory reuse its opened
  // parent.
  WorkingPaths paths(cfg.repository);
  int64_t total = 0;
  const std::vector<std::string_view> records = splitNUL(output);
  const size_t most =
      static_cast<size_t>(std::min<int64_t>(cfg.maxResults, static_cast<int64_t>(records.size())));
  // One spare slot for the limit notice row that appendResultLimitNotice may add.
  rows.reserve(most + 1);
  l.children.reserve(most);
  for (std::string_view record : records) {
    auto rec = parseStatusRecord(cfg.repository, record);
    if (!rec.ok()) return rec.error();
    if (!statusMatchesView(rec->status, view)) continue;
    ++total;
    // Past the limit, records are still counted in `total` but are not examined or listed.
    if (static_cast<int64_t>(rows.size()) >= cfg.maxResults) continue;
    const WorkingEntry entry = examineWorkingPath(paths, rec->path);
    // Listed as the tree of HEAD lists one: its commit is no file of this
    // repository, and its files are its own repository's to show.
    if (isSubmodule(rec->status, entry)) {
      rows.push_back({fmt::format("submodule: {}", rec->path), "kv", 0});
      continue;
    }
    std::string name = fmt::format("{}: {}", statusLabel(rec->status, view), rec->path);
    fileSource source = sourceForView(view, rec->status, rec->path, entry.exists);
    if (source.mode.empty()) {
      rows.push_back({std::move(name), "kv", 0});
      continue;
    }
    // Only the working-tree file's size is known at listing time; index rows are listed with -1.
    const int64_t size = source.mode == "worktree" ? entry.size : -1;
    // try_emplace keeps the first source when two records give the same row name.
    l.children.try_emplace(name, childEntry{{}, std::move(source)});
    rows.push_back({std::move(name), driverlib::KindForName(rec->path), size});
  }
  appendResultLimitNotice(&l.rows, total, cfg.maxResults, fmt::format("{} files", view));
  return l;
}

}  // namespace git_driver
