#include "drivers/git_driver/serving.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "drivers/driverlib/files.h"
#include "util/fd.h"
#include "util/filemode.h"
#include "util/format.h"
#include "util/paths.h"
#include "util/syserr.h"

namespace git_driver {
namespace {

util::Error FileError(std::string_view path, const gitConfig& cfg, std::string_view detail) {
  return util::Error{fmt::format("cannot read working-tree file {} from repository {}: {}",
                                 util::Quote(path), cfg.repository, detail)};
}

util::Error NotRegular(std::string_view path, const gitConfig& cfg, mode_t mode) {
  return util::Error{
      fmt::format("cannot read working-tree path {} from repository {}: expected a regular file or "
                  "symbolic link, got mode {}",
                  util::Quote(path), cfg.repository, util::FileModeString(mode))};
}

util::Error TooLarge(std::string_view path, const gitConfig& cfg, int64_t size) {
  return FileError(path, cfg,
                   fmt::format("file size {} exceeds QUORVANE_GIT_MAX_OUTPUT_BYTES={}", size,
                               cfg.maxOutputBytes));
}

}  // namespace

util::Result<std::string> readLinkText(const std::string& path) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return util::SysError("readlink", path, errno);
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

WorkingPaths::WorkingPaths(std::string_view repository) : repository_(repository) {}

const util::Result<std::string>& WorkingPaths::ResolvedDir(const std::string& dir) {
  if (auto it = resolved_.find(dir); it != resolved_.end()) return it->second;
  util::Result<std::string> r = util::Error{""};
  if (dir != repository_ && driverlib::InsideBase(repository_, dir)) {
    // Below a directory resolved already, one lstat tells that an entry is no
    // link; only a link, or a failure whose text must name the whole path,
    // goes through the full resolution.
    const util::Result<std::string>& parent = ResolvedDir(paths::Dir(dir));
    struct stat st;
    if (parent.ok()) {
      std::string candidate = paths::Join(*parent, paths::Base(dir));
      if (::lstat(candidate.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) r = std::move(candidate);
    }
    if (!r.ok()) r = paths::EvalSymlinks(dir);
  } else {
    r = paths::EvalSymlinks(dir);
  }
  return resolved_.emplace(dir, std::move(r)).first->second;
}

util::Result<std::string> WorkingPaths::Check(std::string_view path) {
  const std::string full = paths::Join(repository_, path);
  auto fail = [&](std::string_view detail) {
    return util::Error{fmt::format("cannot read working-tree file {} from repository {}: {}",
                                   util::Quote(path), repository_, detail)};
  };
  if (!driverlib::InsideBase(repository_, full)) {
    return fail(fmt::format("the lexical path {} is outside the repository", full));
  }
  const util::Result<std::string>& repo = ResolvedDir(repository_);
  if (!repo.ok()) return fail(fmt::format("cannot resolve the repository path: {}", repo.text()));
  const std::string parent = paths::Dir(full);
  const util::Result<std::string>& resolved = ResolvedDir(parent);
  if (!resolved.ok())
    return fail(fmt::format("cannot resolve parent directory {}: {}", parent, resolved.text()));
  if (!driverlib::InsideBase(*repo, *resolved)) {
    return fail(
        fmt::format("parent directory resolves to {} outside repository {}", *resolved, *repo));
  }
  return full;
}

bool WorkingPaths::Lstat(std::string_view path, std::string* full, struct stat* st) {
  auto checked = Check(path);
  if (!checked.ok()) return false;
  *full = std::move(*checked);
  // Checked above, so both are present.
  const std::string& parent = *resolved_.find(paths::Dir(*full))->second;
  if (parent != open_dir_) {
    open_fd_ = util::UniqueFd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    open_dir_ = open_fd_.valid() ? parent : std::string();
  }
  if (!open_fd_.valid()) return ::lstat(full->c_str(), st) == 0;
  return ::fstatat(open_fd_.get(), paths::Base(*full).c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

util::Result<std::string> safeWorkingPath(std::string_view repository, std::string_view path) {
  return WorkingPaths(repository).Check(path);
}

util::Result<hugepages::Bytes> readWorkingFile(const gitConfig& cfg, std::string_view path) {
  auto full = safeWorkingPath(cfg.repository, path);
  if (!full.ok()) return full.error();
  struct stat st;
  if (::lstat(full->c_str(), &st) != 0) {
    return FileError(
        path, cfg,
        "expected the path to exist, got: " + util::SysError("lstat", *full, errno).text);
  }
  if (S_ISLNK(st.st_mode)) {
    auto target = readLinkText(*full);
    if (!target.ok()) {
      return util::Error{
          fmt::format("cannot read working-tree symbolic link {} from repository {}: {}",
                      util::Quote(path), cfg.repository, target.text())};
    }
    hugepages::Bytes text;
    text.append(*target);
    return text;
  }
  if (!S_ISREG(st.st_mode)) return NotRegular(path, cfg, st.st_mode);
  if (st.st_size > cfg.maxOutputBytes) return TooLarge(path, cfg, st.st_size);

  // The entry may have been swapped since it was examined: a link is not
  // followed, a named pipe does not block, and only what the descriptor itself
  // shows to be a regular file is read, never past the limit.
  const util::UniqueFd f(::open(full->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!f.valid()) return FileError(path, cfg, util::SysError("open", *full, errno).text);
  if (::fstat(f.get(), &st) != 0)
    return FileError(path, cfg, util::SysError("fstat", *full, errno).text);
  if (!S_ISREG(st.st_mode)) return NotRegular(path, cfg, st.st_mode);
  if (st.st_size > cfg.maxOutputBytes) return TooLarge(path, cfg, st.st_size);

  // One byte past the limit tells a file that grew past it.
  const int64_t cap = cfg.maxOutputBytes == INT64_MAX ? INT64_MAX : cfg.maxOutputBytes + 1;
  hugepages::Bytes data;
  const util::ReadSizes sizes{.limit = static_cast<size_t>(cap),
                              .first = static_cast<size_t>(std::min<int64_t>(st.st_size + 1, cap))};
  if (util::Status s = util::ReadAll(f.get(), &data, *full, sizes); !s.ok()) {
    return FileError(path, cfg, s.text());
  }
  const size_t done = data.size();
  if (static_cast<int64_t>(done) > cfg.maxOutputBytes) {
    int64_t size = static_cast<int64_t>(done);
    if (::fstat(f.get(), &st) == 0) size = std::max<int64_t>(size, st.st_size);
    return TooLarge(path, cfg, size);
  }
  return data;
}

util::Result<hugepages::Bytes> readSource(const gitConfig& cfg, const fileSource& source) {
  if (source.mode == "worktree") return readWorkingFile(cfg, source.path);
  // Stage 0 named outright: ":1:x" alone would read stage 1 of "x".
  const std::string object = (source.mode == "index" ? ":0" : source.revision) + ":" + source.path;
  GitResult r = runGit(cfg, {"show", "--no-textconv", object, "--"});
  if (!r.ok()) return *r.error;
  return std::move(r.bytes);
}

void serveChildren(driverlib::MessageWriter& w, driverlib::MessageReader& r, const gitConfig& cfg,
                   const GitChildren& children) {
  driverlib::ForEachRangeRequest(r, [&](const driverlib::RangeReq& req) {
    auto it = req.child.empty() ? children.end() : children.find(req.child);
    if (it == children.end()) return driverlib::SendRange(w, {});
    const childEntry& entry = it->second;
    if (!entry.state.empty()) return driverlib::SendRange(w, entry.state);
    auto bytes = readSource(cfg, entry.source);
    if (!bytes.ok()) {
      driverlib::Diag(fmt::format("Git driver could not serve repository {} file {} from {}: {}",
                                  util::Quote(cfg.repository), util::Quote(entry.source.path),
                                  entry.source.mode, bytes.text()));
      return driverlib::SendRange(w, bytes.text());
    }
    driverlib::SendRange(w, driverlib::SliceRange(bytes->view(), req.offset, req.length));
  });
}

}  // namespace git_driver
