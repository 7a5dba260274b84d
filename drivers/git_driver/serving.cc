#include "drivers/git_driver/serving.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <vector>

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

util::Error Replaced(std::string_view path, const gitConfig& cfg, std::string_view want,
                     std::string_view got) {
  return FileError(path, cfg,
                   fmt::format("expected the version {} its download began with, got {}: the file "
                               "was replaced or written since",
                               want, got));
}

util::Error TooLarge(std::string_view path, const gitConfig& cfg, int64_t size) {
  return FileError(path, cfg,
                   fmt::format("file size {} exceeds QUORVANE_GIT_MAX_OUTPUT_BYTES={}", size,
                               cfg.maxOutputBytes));
}

}  // namespace

util::Result<std::string> readLinkText(int dir, const char* name, std::string_view path) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(dir, name, buf.data(), buf.size());
    if (n < 0) return util::SysError("readlink", path, errno);
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

namespace {

// A directory of the walk is only looked through, never read: with O_PATH it
// needs no read permission, as a lookup by path did not.
#ifdef O_PATH
constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kDirFlags = O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// Links one walk follows before it gives up, as the kernel does.
constexpr int kMaxLinks = 40;

// Pushes the elements of `p` onto `todo`, the first on top; "" and "." are
// none. Returns their length as a path, each with its "/".
size_t pushElements(std::string_view p, std::vector<std::string>* todo) {
  size_t length = 0;
  for (size_t end = p.size(); end != std::string_view::npos && end > 0;) {
    const size_t slash = p.rfind('/', end - 1);
    const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view e = p.substr(start, end - start);
    if (!e.empty() && e != ".") {
      todo->emplace_back(e);
      length += e.size() + 1;
    }
    end = slash;
  }
  return length;
}

// A relative path that joins a clean directory into a clean path as it
// stands: not empty, no "/" first, last or twice, no "." or ".." element.
bool PlainRelative(std::string_view p) {
  if (p.empty() || p.front() == '/' || p.back() == '/') return false;
  for (size_t start = 0;;) {
    const size_t slash = p.find('/', start);
    const std::string_view e = p.substr(start, slash - start);
    if (e.empty() || e == "." || e == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// The parent of a clean absolute path, in it.
std::string_view ParentOf(std::string_view full) {
  const size_t slash = full.rfind('/');
  return slash == 0 ? full.substr(0, 1) : full.substr(0, slash);
}

// The last element of a clean path, as a name to look up in its parent.
const char* LastElement(const std::string& full) { return full.c_str() + full.rfind('/') + 1; }

}  // namespace

WorkingPaths::WorkingPaths(std::string_view repository) : repository_(repository) {}

util::Result<std::string> WorkingPaths::Check(std::string_view path) {
  // Most paths git prints are plain: joined as they are, they are clean and
  // lie inside.
  const bool plain = repository_ != "/" && PlainRelative(path);
  std::string full = plain ? repository_ + "/" + std::string(path) : paths::Join(repository_, path);
  auto fail = [&](std::string_view detail) {
    return util::Error{fmt::format("cannot read working-tree file {} from repository {}: {}",
                                   util::Quote(path), repository_, detail)};
  };
  if (!plain && !driverlib::InsideBase(repository_, full)) {
    return fail(fmt::format("the lexical path {} is outside the repository", full));
  }
  // A listing comes directory by directory: the parent opened last serves
  // the rows that follow in it.
  const std::string_view parent = ParentOf(full);
  if (!parentChecked_ || parent != parent_) {
    parent_ = parent;
    parentChecked_ = true;
    parentDir_ = OpenParent(parent_);
  }
  if (!parentDir_.ok()) return fail(parentDir_.text());
  return full;
}

int WorkingPaths::Dir() const { return parentDir_.ok() ? parentDir_->get() : -1; }

util::Result<util::UniqueFd> WorkingPaths::OpenParent(const std::string& parent) {
  if (!repoOpened_) {
    repoOpened_ = true;
    repo_ = paths::EvalSymlinks(repository_);
    if (repo_.ok()) {
      repoFd_ = util::UniqueFd(::open(repo_->c_str(), kDirFlags));
      if (!repoFd_.valid()) repo_ = util::SysError("open", *repo_, errno);
    }
  }
  if (!repo_.ok()) return util::Error{"cannot resolve the repository path: " + repo_.text()};
  const std::string& repo = *repo_;
  // Named as realpath(3) would fail, which the walk stands in for.
  auto unresolved = [&](int err) {
    return util::Error{fmt::format("cannot resolve parent directory {}: {}", parent,
                                   util::SysError("realpath", parent, err).text)};
  };
  auto rel = paths::Rel(repository_, parent);
  if (!rel.ok()) return unresolved(EINVAL);

  // Each element is opened in the directory before it without following a
  // link, so nothing checked can be swapped before it is used; a link's text
  // is read and walked in its place. A ".." steps up from the directory the
  // walk holds, and is taken only when it is the very directory the walk came
  // down from: one moved away meanwhile ends the walk. A place that lies
  // outside the repository (a link's absolute text, or ".." above it) is
  // resolved whole by path, which opens nothing: only a place inside is
  // walked, anew from the repository. Bounded as the kernel bounds a lookup,
  // so that the steps of a walk are few: at most kMaxLinks links, and neither
  // a link's text with the rest of the path nor the path walked down as long
  // as PATH_MAX.
  std::vector<std::string> todo;  // the elements left, the next on top
  size_t rest = 0;                // their length as a path
  struct Level {
    dev_t dev;
    ino_t ino;
    size_t length;  // of its path from the root
  };
  std::vector<Level> down;  // the directories walked into, the deepest last
  util::UniqueFd dir;       // the deepest of `down`; the repository's when none
  // The rest of the walk from `place`, an absolute path, resolved whole:
  // an error, or its elements below the repository on `todo`.
  auto resolveWhole = [&](std::string place) -> util::Status {
    for (auto e = todo.rbegin(); e != todo.rend(); ++e) place.append("/").append(*e);
    todo.clear();
    auto resolved = paths::EvalSymlinks(place);
    if (!resolved.ok()) return unresolved(resolved.error().sys_errno);
    if (!driverlib::InsideBase(repo, *resolved)) {
      return util::Error{
          fmt::format("parent directory resolves to {} outside repository {}", *resolved, repo)};
    }
    down.clear();
    dir.reset();
    rest = pushElements(std::string_view(*resolved).substr(repo.size()), &todo);
    return {};
  };
  if (*rel == "..") {
    // The repository itself named: its parent, as the repository path has it.
    if (util::Status s = resolveWhole(parent); !s.ok()) return s.error();
  } else {
    rest = pushElements(*rel, &todo);
  }
  auto openIn = [&](int at, const char* name) {
    ++foldersOpened_;
    return util::UniqueFd(::openat(at, name, kDirFlags));
  };
  int links = 0;
  struct stat st {};
  while (!todo.empty()) {
    if (rest >= PATH_MAX) return unresolved(ENAMETOOLONG);
    std::string e = std::move(todo.back());
    todo.pop_back();
    rest -= e.size() + 1;
    if (e == "..") {
      if (down.empty()) {
        if (util::Status s = resolveWhole(paths::Dir(repo)); !s.ok()) return s.error();
        continue;
      }
      down.pop_back();
      if (down.empty()) {
        dir.reset();
        continue;
      }
      util::UniqueFd up = openIn(dir.get(), "..");
      if (!up.valid()) return unresolved(errno);
      if (::fstat(up.get(), &st) != 0) return unresolved(errno);
      if (st.st_dev != down.back().dev || st.st_ino != down.back().ino) return unresolved(ENOENT);
      dir = std::move(up);
      continue;
    }
    const int at = down.empty() ? repoFd_.get() : dir.get();
    const size_t length = (down.empty() ? repo.size() : down.back().length) + 1 + e.size();
    if (length >= PATH_MAX) return unresolved(ENAMETOOLONG);
    util::UniqueFd next = openIn(at, e.c_str());
    const int err = errno;
    if (next.valid()) {
      if (::fstat(next.get(), &st) != 0) return unresolved(errno);
      down.push_back({st.st_dev, st.st_ino, length});
      dir = std::move(next);
      continue;
    }
    // A link, or no directory at all (no text to read then).
    if (err != ENOTDIR && err != ELOOP) return unresolved(err);
    auto text = readLinkText(at, e.c_str(), e);
    if (!text.ok()) return unresolved(err);
    if (++links > kMaxLinks) return unresolved(ELOOP);
    if (paths::IsAbs(*text)) {
      if (util::Status s = resolveWhole(std::move(*text)); !s.ok()) return s.error();
    } else {
      rest += pushElements(*text, &todo);
    }
  }
  if (!down.empty()) return dir;
  util::UniqueFd top(::fcntl(repoFd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!top.valid()) return unresolved(errno);
  return top;
}

bool WorkingPaths::Lstat(std::string_view path, std::string* full, struct stat* st) {
  auto checked = Check(path);
  if (!checked.ok()) return false;
  *full = std::move(*checked);
  return ::fstatat(Dir(), LastElement(*full), st, AT_SYMLINK_NOFOLLOW) == 0;
}

util::Result<std::string> safeWorkingPath(std::string_view repository, std::string_view path) {
  return WorkingPaths(repository).Check(path);
}

util::Result<RowBytes> readWorkingFile(const gitConfig& cfg, std::string_view path,
                                       std::string_view version) {
  WorkingPaths paths(cfg.repository);
  auto full = paths.Check(path);
  if (!full.ok()) return full.error();
  // Looked up by its name alone in the parent the walk opened: what was
  // checked is what is read.
  const int dir = paths.Dir();
  const char* name = LastElement(*full);
  struct stat st;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return FileError(
        path, cfg,
        "expected the path to exist, got: " + util::SysError("lstat", *full, errno).text);
  }
  if (S_ISLNK(st.st_mode)) {
    // A link's text cannot change in place: another text is another link.
    std::string at = driverlib::FileVersion(st);
    if (!version.empty() && version != at) return Replaced(path, cfg, version, at);
    auto target = readLinkText(dir, name, *full);
    if (!target.ok()) {
      return util::Error{
          fmt::format("cannot read working-tree symbolic link {} from repository {}: {}",
                      util::Quote(path), cfg.repository, target.text())};
    }
    RowBytes text{{}, std::move(at)};
    text.bytes.append(*target);
    return text;
  }
  if (!S_ISREG(st.st_mode)) return NotRegular(path, cfg, st.st_mode);
  if (st.st_size > cfg.maxOutputBytes) return TooLarge(path, cfg, st.st_size);

  // The entry may have been swapped since it was examined: a link is not
  // followed, a named pipe does not block, and only what the descriptor itself
  // shows to be a regular file is read, never past the limit.
  const util::UniqueFd f(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!f.valid()) return FileError(path, cfg, util::SysError("open", *full, errno).text);
  if (::fstat(f.get(), &st) != 0)
    return FileError(path, cfg, util::SysError("fstat", *full, errno).text);
  if (!S_ISREG(st.st_mode)) return NotRegular(path, cfg, st.st_mode);
  const std::string opened = driverlib::FileVersion(st);
  if (!version.empty() && version != opened) return Replaced(path, cfg, version, opened);
  if (st.st_size > cfg.maxOutputBytes) return TooLarge(path, cfg, st.st_size);

  // One byte past the limit tells a file that grew past it.
  const int64_t cap = cfg.maxOutputBytes == INT64_MAX ? INT64_MAX : cfg.maxOutputBytes + 1;
  RowBytes data{{}, opened};
  const util::ReadSizes sizes{.limit = static_cast<size_t>(cap),
                              .first = static_cast<size_t>(std::min<int64_t>(st.st_size + 1, cap))};
  if (util::Status s = util::ReadAll(f.get(), &data.bytes, *full, sizes); !s.ok()) {
    return FileError(path, cfg, s.text());
  }
  const size_t done = data.bytes.size();
  if (static_cast<int64_t>(done) > cfg.maxOutputBytes) {
    int64_t size = static_cast<int64_t>(done);
    if (::fstat(f.get(), &st) == 0) size = std::max<int64_t>(size, st.st_size);
    return TooLarge(path, cfg, size);
  }
  // Written to while it was read: the bytes may be of two versions.
  if (::fstat(f.get(), &st) == 0 && driverlib::FileVersion(st) != opened) {
    return FileError(path, cfg,
                     fmt::format("expected the version {} it was opened at, got {}: the file was "
                                 "written while it was read",
                                 opened, driverlib::FileVersion(st)));
  }
  return data;
}

namespace {

// A blob by its id: the id itself when git listed it as a blob, or peeled to
// a blob when nothing says what it names (an index entry may name a commit, a
// submodule's, which `show` would print as text); the peel costs git one more
// pass over the blob.
util::Result<RowBytes> readBlob(const gitConfig& cfg, const std::string& id, bool peel) {
  GitResult r = runGit(cfg, {"show", "--no-textconv", peel ? id + "^{blob}" : id, "--"});
  if (!r.ok()) {
    if (r.failedExit && missingObject(cfg, {id}, true) == id) return missingObjectError(cfg, id);
    return *r.error;
  }
  return RowBytes{std::move(r.bytes), id};
}

// The id of what the index holds at `path` now; the object is not read.
util::Result<std::string> indexObject(const gitConfig& cfg, std::string_view path) {
  // Stage 0 named outright: ":1:x" alone would read stage 1 of "x".
  GitResult r = runGit(cfg, {"rev-parse", "--verify", ":0:" + std::string(path)});
  if (!r.ok()) return *r.error;
  std::string id(withoutLineEnd(r.output()));
  if (!validObjectID(id)) {
    return util::Error{fmt::format(
        "cannot read the staged file {} from repository {}: expected an object id, got {}",
        util::Quote(path), cfg.repository, util::Quote(id))};
  }
  return id;
}

}  // namespace

util::Result<RowBytes> readSource(const gitConfig& cfg, const fileSource& source,
                                  std::string_view version) {
  if (source.mode == "worktree") return readWorkingFile(cfg, source.path, version);
  if (source.mode == "index") {
    if (version.empty()) {
      auto id = indexObject(cfg, source.path);
      if (!id.ok()) return id.error();
      return readBlob(cfg, *id, true);
    }
    // Any blob the index has held: the host names the one an earlier reply read.
    if (!validObjectID(version)) {
      return util::Error{fmt::format(
          "cannot read the staged file {} from repository {}: expected a version that is an "
          "object id, got {}",
          util::Quote(source.path), cfg.repository, util::Quote(version))};
    }
    return readBlob(cfg, std::string(version), true);
  }
  if (!validObjectID(source.object)) {
    return util::Error{fmt::format(
        "cannot read file {} at {} from repository {}: expected the object id of a blob, got {}",
        util::Quote(source.path), source.revision, cfg.repository, util::Quote(source.object))};
  }
  if (!version.empty() && version != source.object) {
    return util::Error{fmt::format(
        "cannot read file {} at {} from repository {}: expected the version {} its listing "
        "named, got {}",
        util::Quote(source.path), source.revision, cfg.repository, source.object, version)};
  }
  return readBlob(cfg, source.object, false);
}

void serveChildren(driverlib::MessageWriter& w, driverlib::MessageReader& r, const gitConfig& cfg,
                   const GitChildren& children, const driverlib::WrittenNames& names) {
  // The bytes last read, for the windows of the same download that follow: a
  // blob is kept by its id alone, which names its bytes wherever it is
  // listed; a working-tree file by its path and version.
  std::string keptPath;
  RowBytes kept;
  driverlib::ForEachRangeRequest(r, [&](const driverlib::RangeReq& req) {
    auto it =
        req.child.empty() ? children.end() : children.find(std::string(names.Resolve(req.child)));
    if (it == children.end()) return driverlib::SendRange(w, {});
    const childEntry& entry = it->second;
    if (!entry.state.empty()) {
      return driverlib::SendRange(w, entry.state, {}, static_cast<int64_t>(entry.state.size()));
    }
    const fileSource& source = entry.source;
    auto fail = [&](const util::Error& e) {
      driverlib::Diag(fmt::format("Git driver could not serve repository {} file {} from {}: {}",
                                  util::Quote(cfg.repository), util::Quote(source.path),
                                  source.mode, e.text));
      driverlib::SendRangeError(w, e.text);
    };
    // The version to serve: the one asked for, else the row's own, else (for
    // a working-tree file) whatever the file is now.
    std::string version = req.version;
    if (version.empty() && source.mode == "revision") version = source.object;
    if (version.empty() && source.mode == "index") {
      auto id = indexObject(cfg, source.path);
      if (!id.ok()) return fail(id.error());
      version = std::move(*id);
    }
    const std::string_view path = source.mode == "worktree" ? source.path : std::string_view();
    if (version.empty() || version != kept.version || path != keptPath) {
      kept = {};  // never two of them in memory
      auto read = readSource(cfg, source, version);
      if (!read.ok()) return fail(read.error());
      kept = std::move(*read);
      keptPath = path;
    }
    driverlib::SendRangeOf(w, kept.bytes.view(), req, kept.version);
  });
}

}  // namespace git_driver
