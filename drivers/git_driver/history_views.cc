/*
 * Builds the repository summary, the history, one commit's metadata and changed files, and the
 * files committed at HEAD, all from `git` output. Each list function runs one fixed command
 * through runGit with NUL-separated output, and the matching parse function splits it with
 * splitNUL and checks every record's shape before it makes rows; any record that does not fit
 * fails the whole listing. A row that leads further gets a childEntry keyed by its name: either a
 * new mount state (sections, commits) or a file source of mode, path, revision and object id. Past
 * cfg.maxResults rows are dropped and a closing "error" row says so, and an unborn HEAD gives a
 * listing with no row list.
 */
#include "drivers/git_driver/history_views.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "drivers/driverlib/files.h"
#include "drivers/driverlib/views.h"
#include "util/format.h"
#include "util/text.h"

namespace git_driver {
namespace {

using driverlib::Resource;

// A NUL between fields, and with -z after each record: git never prints one
// inside a name, an e-mail or a subject (it cuts them at one), so no field can
// move another, whatever bytes it holds.
constexpr std::string_view kLogFormat = "--format=%H%x00%h%x00%aI%x00%an%x00%s";
// One field per %x00-separated placeholder in kLogFormat.
constexpr size_t kLogFields = 5;
constexpr std::string_view kCommitFormat = "--format=%H%x00%P%x00%aI%x00%an%x00%ae%x00%s";
// Six placeholders in kCommitFormat: id, parents, date, author name, e-mail, subject.
constexpr size_t kCommitFields = 6;
// The mode Git gives a gitlink, a submodule's entry in a tree.
constexpr std::string_view kGitlinkMode = "160000";

// One summary row: the name shown, and the view its child mount state opens.
struct Section {
  std::string_view name;
  std::string_view view;
};

// Listed in this order after the summary's key/value rows, each one opening its own view.
constexpr Section kSections[] = {
    {"[commits]", "commits"},
    {"[committed files at HEAD]", "committed"},
    {"[all uncommitted changes]", "uncommitted"},
    {"[staged changes]", "staged"},
    {"[unstaged changes]", "unstaged"},
    {"[untracked files]", "untracked"},
    {"[conflicted files]", "conflicted"},
};

// The record as received, from its first field to the NUL that ends it, or to
// the end of `output` when none does.
std::string_view RawRecord(std::string_view output, std::span<const std::string_view> f) {
  // Fields are views into output, so their offsets come from pointer differences; the end is one
  // past the last field plus one for the NUL. For "a\0b\0" that is 0 to 4, the whole text; for
  // "a\0b" the end 4 is clamped to 3.
  const auto from = static_cast<size_t>(f.front().data() - output.data());
  const auto to = static_cast<size_t>(f.back().data() + f.back().size() - output.data()) + 1;
  return output.substr(from, std::min(to, output.size()) - from);
}

// A history record whose abbreviated id shortens its full one: a field moved
// by one place could not pass for both.
bool ValidLogRecord(std::span<const std::string_view> f, std::string_view raw) {
  // An unended record, a short last record for instance, fails through raw.ends_with; a field
  // shifted by one place would break the prefix match between the full and the abbreviated id.
  return f.size() == kLogFields && raw.ends_with('\0') && validObjectID(f[0]) && !f[1].empty() &&
         f[0].starts_with(f[1]);
}

// No parent, or full ids each after one space.
bool ValidParents(std::string_view parents) {
  // Each piece up to the next space must be a full id; at the last piece find returns npos, substr
  // takes the whole rest and the loop ends.
  if (parents.empty()) return true;
  for (;;) {
    const size_t space = parents.find(' ');
    if (!validObjectID(parents.substr(0, space))) return false;
    if (space == std::string_view::npos) return true;
    parents.remove_prefix(space + 1);
  }
}

// The six fields of `revision`'s record from `log -1 -z`, or nothing when it
// holds another count, another commit or is not ended.
std::optional<std::vector<std::string_view>> CommitFields(std::string_view revision,
                                                          std::string_view output) {
  // The trailing NUL is required and then dropped by splitNUL, leaving exactly six fields. The
  // first must equal `revision` itself, the full id stored by parseCommits, so a record of any
  // other commit is refused.
  if (!output.ends_with('\0')) return std::nullopt;
  std::vector<std::string_view> f = splitNUL(output);
  if (f.size() != kCommitFields || f[0] != revision || !ValidParents(f[1])) return std::nullopt;
  return f;
}

util::Error CommitParseError(const gitConfig& cfg, std::string_view revision,
                             std::string_view output) {
  return util::Error{fmt::format(
      "cannot parse Git commit {} in repository {}: expected six metadata fields, got {}", revision,
      cfg.repository, util::Quote(output))};
}

// Field order follows kCommitFormat, while the rows put the author before the date; an empty
// parent list marks a root commit.
std::vector<Resource> MetadataRows(const std::vector<std::string_view>& f) {
  return std::vector<Resource>{
      driverlib::KV("commit", f[0]),
      driverlib::KV("parents", f[1].empty() ? "none; root commit" : f[1]),
      driverlib::KV("author", fmt::format("{} <{}>", f[3], f[4])),
      driverlib::KV("date", f[2]),
      driverlib::KV("subject", f[5]),
  };
}

// The text split at runs of white space, none empty.
std::vector<std::string_view> Fields(std::string_view s) {
  // The text is walked rune by rune, so multi-byte space characters split fields too; start is
  // npos while outside a field. For "a  b\n" the result is "a" and "b".
  std::vector<std::string_view> out;
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    util::Rune r = util::DecodeRune(s.substr(i));
    const bool space = util::IsSpace(r.cp);  // an invalid byte decodes as U+FFFD, never space
    if (space && start != std::string_view::npos) {
      out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += r.size;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

// A child mount state on the same repository, for `view` and, in the commit view, a revision.
std::string State(const gitConfig& cfg, std::string_view view, std::string_view revision = {}) {
  return encodeMountState({cfg.repository, std::string(view), std::string(revision)});
}

template <class C>
int64_t Size(const C& c) {
  return static_cast<int64_t>(c.size());
}

}  // namespace

// Any other status text is shown as "status " followed by it.
std::string singleStatusLabel(std::string_view status) {
  if (status == "A") return "added";
  if (status == "C") return "copied";
  if (status == "D") return "deleted";
  if (status == "M") return "modified";
  if (status == "R") return "renamed";
  if (status == "T") return "type changed";
  if (status == "U") return "unmerged";
  return fmt::format("status {}", status);
}

void appendResultLimitNotice(std::optional<std::vector<Resource>>* rows, int64_t total,
                             int64_t limit, std::string_view description) {
  // Nothing is added within the limit; an absent list is created so the notice has somewhere to
  // go.
  if (total <= limit) return;
  if (!*rows) rows->emplace();
  (*rows)->push_back(
      {fmt::format("showing the first {} of {} {}; increase QUORVANE_GIT_MAX_RESULTS to see more",
                   limit, total, description),
       "error", 0});
}

util::Result<Head> readHead(const gitConfig& cfg) {
  // Both runs happen in any case: symbolic-ref fails on a detached HEAD, rev-parse on an unborn
  // one, and only both failing is an error. An unborn branch keeps its name with headExists false.
  GitResult branch = runGit(cfg, {"symbolic-ref", "--quiet", "--short", "HEAD"});
  GitResult head = runGit(cfg, {"rev-parse", "--verify", "--short=12", "HEAD"});
  if (!branch.ok() && !head.ok()) {
    return util::Error{
        fmt::format("cannot read Git branch for repository {}: symbolic-ref failed with {} and "
                    "HEAD lookup failed with {}",
                    cfg.repository, branch.text(), head.text())};
  }
  Head h;
  h.branch = branch.ok() ? std::string(withoutLineEnd(branch.output())) : "detached";
  if (!head.ok()) return h;
  // `log -1`, not `show -s`: show computes the commit's diff all the same,
  // reading trees and, to find renames, blobs a partial clone may lack.
  GitResult subject = runGit(cfg, {"log", "-1", "--format=%s", "HEAD", "--"});
  // A HEAD that exists but whose subject cannot be read fails the summary.
  if (!subject.ok()) return *subject.error;
  h.head = std::string(withoutLineEnd(head.output()));
  h.subject = std::string(withoutLineEnd(subject.output()));
  h.headExists = true;
  return h;
}

util::Result<GitListing> listRepository(const gitConfig& cfg) {
  auto head = readHead(cfg);
  if (!head.ok()) return head.error();
  GitListing l;
  std::vector<Resource>& rows = l.rows.emplace();
  rows.push_back(driverlib::KV("repository", cfg.repository));
  rows.push_back(driverlib::KV("branch", head->branch));
  rows.push_back(driverlib::KV("HEAD", head->headExists
                                           ? head->head + " " + head->subject
                                           : "unborn; this repository has no commits"));
  rows.push_back(driverlib::KV(
      "limits",
      fmt::format(
          "at most {} rows and {} bytes from each Git command; change QUORVANE_GIT_MAX_RESULTS or "
          "QUORVANE_GIT_MAX_OUTPUT_BYTES to adjust them",
          cfg.maxResults, cfg.maxOutputBytes)));
  // Each section row has kind "git" and size 0, and its child is keyed by exactly the row's text.
  for (const Section& s : kSections) {
    rows.push_back({std::string(s.name), "git", 0});
    l.children[std::string(s.name)] = childEntry{State(cfg, s.view), {}};
  }
  return l;
}

util::Result<GitListing> listCommits(const gitConfig& cfg) {
  // maxCountArgument asks for one record more than the limit, which is how parseCommits learns
  // there are more.
  GitResult log = runGit(cfg, {"log", "-z", maxCountArgument(cfg.maxResults), "--date=iso-strict",
                               std::string(kLogFormat), "--"});
  // Checked before ok(), since an unborn HEAD is also a failed run; the empty GitListing has no
  // row list.
  if (isMissingHeadError(log)) return GitListing{};
  if (!log.ok()) return *log.error;
  return parseCommits(cfg, log.output());
}

util::Result<GitListing> parseCommits(const gitConfig& cfg, std::string_view output) {
  const std::vector<std::string_view> fields = splitNUL(output);
  // Rounded up, so a trailing partial record is counted and then refused: 11 fields make 3
  // records, the last with one field.
  const size_t records = (fields.size() + kLogFields - 1) / kLogFields;
  // With maxResults 500 and 501 records returned, more is true and 500 rows are listed.
  const bool more = static_cast<int64_t>(records) > cfg.maxResults;
  GitListing l;
  std::vector<Resource>& rows = l.rows.emplace();
  rows.reserve(std::min<size_t>(records, static_cast<size_t>(cfg.maxResults)) + 1);
  // Every record is checked, the one past the limit too: a count of fields
  // that is off anywhere leaves no row certain.
  for (size_t i = 0; i < records; ++i) {
    // Each record's fields start at i * 5, and the last record takes only the fields that remain.
    const std::span<const std::string_view> f =
        std::span(fields)
            .subspan(i * kLogFields)
            .first(std::min(kLogFields, fields.size() - i * kLogFields));
    const std::string_view raw = RawRecord(output, f);
    if (!ValidLogRecord(f, raw)) {
      return util::Error{
          fmt::format("cannot parse Git history for repository {}: expected five fields with a "
                      "full object id, got {}",
                      cfg.repository, util::Quote(raw))};
    }
    // The record past the limit is validated above but gets no row or child.
    if (static_cast<int64_t>(i) >= cfg.maxResults) continue;
    // Abbreviated id, date, author name, an em dash, then the subject.
    std::string name = fmt::format("{} {} {} \u2014 {}", f[1], f[2], f[3], f[4]);
    l.children[name] = childEntry{State(cfg, "commit", f[0]), {}};
    rows.push_back({std::move(name), "git", 0});
  }
  // The total is not known here, since git stopped one past the limit, so the notice names only
  // the limit.
  if (more) {
    rows.push_back(
        {fmt::format("showing the first {} commits; increase QUORVANE_GIT_MAX_RESULTS to see more",
                     cfg.maxResults),
         "error", 0});
  }
  return l;
}

util::Result<GitListing> listCommit(const gitConfig& cfg, std::string_view revision) {
  const std::string rev(revision);
  // The commit alone, as in readHead; the changed files read trees, never a blob.
  GitResult header =
      runGit(cfg, {"log", "-1", "-z", "--date=iso-strict", std::string(kCommitFormat), rev, "--"});
  if (!header.ok()) return *header.error;
  const auto fields = CommitFields(revision, header.output());
  if (!fields) return CommitParseError(cfg, revision, header.output());
  // --root compares a root commit with the empty tree, --no-commit-id keeps the id line out, and
  // --no-renames gives one path per change, so the output stays status and path pairs.
  GitResult diff =
      runGit(cfg, {"diff-tree", "--root", "--no-commit-id", "-r", "-z", "--no-renames", rev, "--"});
  if (!diff.ok()) {
    // The trees compared are the commit's and its first parent's.
    std::vector<std::string> compared{rev};
    const std::string_view parents = (*fields)[1];
    if (!parents.empty()) compared.emplace_back(parents.substr(0, parents.find(' ')));
    // Only when git ran and exited nonzero is rev-list asked for a missing object; a breached
    // limit or a timeout keeps the run's own error.
    if (diff.failedExit) {
      if (auto missing = missingObject(cfg, compared, false))
        return missingObjectError(cfg, *missing);
    }
    return *diff.error;
  }
  // The rows are built from the diff, with "revision" as source mode and this commit as revision.
  auto files = resourcesForNameStatus(cfg, diff.output(), "revision", revision);
  if (!files.ok()) return files.error();
  // Metadata rows come first, then the changed files.
  std::vector<Resource> rows = MetadataRows(*fields);
  rows.insert(rows.end(), std::make_move_iterator(files->rows->begin()),
              std::make_move_iterator(files->rows->end()));
  return GitListing{std::move(rows), std::move(files->children)};
}

util::Result<std::vector<Resource>> parseCommitMetadata(const gitConfig& cfg,
                                                        std::string_view revision,
                                                        std::string_view output) {
  const auto fields = CommitFields(revision, output);
  if (!fields) return CommitParseError(cfg, revision, output);
  return MetadataRows(*fields);
}

util::Result<GitListing> resourcesForNameStatus(const gitConfig& cfg, std::string_view raw,
                                                std::string_view sourceMode,
                                                std::string_view revision) {
  std::vector<std::string_view> fields = splitNUL(raw);
  // Each change is a status record followed by its path, so an odd count means the output cannot
  // be paired.
  if (fields.size() % 2 != 0) {
    return util::Error{
        fmt::format("cannot parse changed files in repository {}: expected status/path pairs, got "
                    "{} NUL-separated fields",
                    cfg.repository, fields.size())};
  }
  // total counts every pair, also those past the limit, for the notice.
  const int64_t total = Size(fields) / 2;
  GitListing l;
  std::vector<Resource>& rows = l.rows.emplace();
  // Listing stops once the rows reach the limit; submodule and deleted rows count toward it as
  // well.
  for (size_t i = 0; i + 1 < fields.size() && Size(rows) < cfg.maxResults; i += 2) {
    const std::string_view record = fields[i], path = fields[i + 1];
    // ":<old mode> <new mode> <old id> <new id> <status>"
    std::vector<std::string_view> f = Fields(record.substr(record.empty() ? 0 : 1));
    if (record.empty() || record[0] != ':' || f.size() != 5) {
      return util::Error{
          fmt::format("cannot parse changed files in repository {}: expected modes, object ids and "
                      "a status, got {}",
                      cfg.repository, util::Quote(record))};
    }
    const std::string_view status = f[4];
    // A submodule's commit is no object of this repository: listed as the
    // tree of HEAD lists it, it serves nothing.
    if (f[1] == kGitlinkMode || (status == "D" && f[0] == kGitlinkMode)) {
      rows.push_back({fmt::format("submodule: {}", path), "kv", 0});
      continue;
    }
    std::string name = fmt::format("{}: {}", singleStatusLabel(status), path);
    // A deleted file has no content at this commit, so its row has no child to serve.
    if (status == "D") {
      rows.push_back({std::move(name), "kv", 0});
      continue;
    }
    // The source holds mode, path, revision and the new object id f[3]; diff-tree gives no size,
    // so the row carries -1 instead of a byte count.
    l.children[name] = childEntry{
        {}, {std::string(sourceMode), std::string(path), std::string(revision), std::string(f[3])}};
    rows.push_back({std::move(name), driverlib::KindForName(path), -1});
  }
  appendResultLimitNotice(&l.rows, total, cfg.maxResults, "files changed by this commit");
  return l;
}

util::Result<GitListing> listCommittedFiles(const gitConfig& cfg) {
  // -l adds each blob's size, and -r descends into subtrees.
  GitResult tree = runGit(cfg, {"ls-tree", "-r", "-z", "-l", "HEAD", "--"});
  if (isMissingHeadError(tree)) return GitListing{};
  if (!tree.ok()) return *tree.error;
  return parseCommittedFiles(cfg, tree.output());
}

util::Result<GitListing> parseCommittedFiles(const gitConfig& cfg, std::string_view output) {
  std::vector<std::string_view> records = splitNUL(output);
  const int64_t total = Size(records);
  // Only the first maxResults entries are parsed, unlike the history, while total keeps the full
  // count for the notice.
  if (total > cfg.maxResults) records.resize(static_cast<size_t>(cfg.maxResults));
  GitListing l;
  std::vector<Resource>& rows = l.rows.emplace();
  rows.reserve(records.size() + 1);
  for (std::string_view record : records) {
    // An entry is "mode type id size", a tab, then the path; with -z the path is unquoted and may
    // hold further tabs, so only the first tab splits.
    const size_t tab = record.find('\t');
    std::vector<std::string_view> f;
    if (tab != std::string_view::npos) f = Fields(record.substr(0, tab));
    if (f.size() != 4) {
      return util::Error{
          fmt::format("cannot parse committed file entry in repository {}: expected mode, type, "
                      "object id, size and path, got {}",
                      cfg.repository, util::Quote(record))};
    }
    const std::string_view path = record.substr(tab + 1);
    // Because ls-tree descends into trees, an entry that is not a blob is a gitlink, listed
    // without a child.
    if (f[1] != "blob") {
      rows.push_back({fmt::format("submodule: {}", path), "kv", 0});
      continue;
    }
    int64_t size = 0;
    // The size field of a blob must parse as a non-negative integer.
    if (!util::ParseInt64(f[3], &size) || size < 0) {
      return util::Error{
          fmt::format("cannot parse committed file size in repository {}: expected a non-negative "
                      "integer, got {} for {}",
                      cfg.repository, util::Quote(f[3]), util::Quote(path))};
    }
    // Keyed by the path, the same text as the row; the source reads the blob id at HEAD.
    l.children[std::string(path)] =
        childEntry{{}, {"revision", std::string(path), "HEAD", std::string(f[2])}};
    rows.push_back({std::string(path), driverlib::KindForName(path), size});
  }
  appendResultLimitNotice(&l.rows, total, cfg.maxResults, "committed files at HEAD");
  return l;
}

}  // namespace git_driver
