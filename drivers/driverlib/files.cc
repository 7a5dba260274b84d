#include "drivers/driverlib/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "util/byte_range.h"
#include "util/fd.h"
#include "util/filemode.h"
#include "util/format.h"
#include "util/paths.h"
#include "util/syserr.h"
#include "util/text.h"

namespace driverlib {
namespace {

struct KindRow {
  std::string_view ext;
  std::string_view kind;
};

constexpr KindRow kKinds[] = {
    {".csv", "csv"},    {".pdf", "pdf"},     {".txt", "text"},    {".md", "text"},
    {".log", "text"},   {".zip", "archive"}, {".tar", "archive"}, {".gz", "archive"},
    {".html", "html"},  {".htm", "html"},    {".png", "image"},   {".jpg", "image"},
    {".jpeg", "image"}, {".gif", "image"},   {".bmp", "image"},   {".json", "json"},
};

util::Result<std::vector<std::string>> ReadDirNames(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return util::SysError("open", dir, errno);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d.get());
    if (e == nullptr) {
      if (errno != 0) return util::SysError("readdirent", dir, errno);
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void ServeNothing(MessageWriter& w) { SendRange(w, {}); }

}  // namespace

std::string KindForName(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return "file";
  const std::string ext = util::ToLower(name.substr(dot));
  for (const KindRow& row : kKinds) {
    if (row.ext == ext) return std::string(row.kind);
  }
  return "file";
}

util::Result<std::vector<Resource>> ListDirectory(const std::string& dir) {
  auto names = ReadDirNames(dir);
  if (!names.ok()) {
    return util::Error{"cannot list directory " + dir +
                       ": expected a readable directory, got: " + names.text()};
  }
  std::vector<Resource> rows;
  if (InsideGitWorkTree(dir)) rows.push_back({".", "git", 0});
  for (const std::string& name : *names) {
    if (name[0] == '.') continue;
    std::string full = dir;
    full += '/';
    full += name;
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0) continue;  // removed since the directory was read
    if (S_ISDIR(st.st_mode)) {
      rows.push_back({name, HasGitMarker(full) ? "git" : "directory", 0});
    } else {
      rows.push_back({name, KindForName(name), static_cast<int64_t>(st.st_size)});
    }
  }
  return rows;
}

bool HasGitMarker(const std::string& dir) {
  struct stat st;
  return ::stat((dir + "/.git").c_str(), &st) == 0;
}

bool InsideGitWorkTree(const std::string& dir) {
  auto abs = paths::Abs(dir);
  if (!abs.ok()) return false;
  std::string p = *abs;
  for (;;) {
    if (HasGitMarker(p == "/" ? "" : p)) return true;
    std::string parent = paths::Dir(p);
    if (parent == p) return false;
    p = std::move(parent);
  }
}

bool InsideBase(std::string_view base, std::string_view target) {
  auto rel = paths::Rel(base, target);
  if (!rel.ok()) return false;
  const std::string& r = *rel;
  if (r == ".") return true;
  if (r == ".." || r.starts_with("../")) return false;
  return !r.starts_with("/");
}

std::string FileVersion(const struct stat& st) {
#ifdef __APPLE__
  const struct timespec& mtime = st.st_mtimespec;
  const struct timespec& ctime = st.st_ctimespec;
#else
  const struct timespec& mtime = st.st_mtim;
  const struct timespec& ctime = st.st_ctim;
#endif
  return fmt::format("{}:{}:{}:{}.{:09}:{}.{:09}", static_cast<uint64_t>(st.st_dev),
                     static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
                     static_cast<int64_t>(mtime.tv_sec), static_cast<int64_t>(mtime.tv_nsec),
                     static_cast<int64_t>(ctime.tv_sec), static_cast<int64_t>(ctime.tv_nsec));
}

void ServeFileChild(MessageWriter& w, const std::string& full_path, int64_t offset, int64_t length,
                    std::string_view version) {
  const std::string what = "cannot read file " + full_path;
  // A NUL would cut the path short at the system call.
  if (full_path.find('\0') != std::string::npos) {
    return SendRangeError(
        w, "cannot read file " + util::Quote(full_path) + ": expected a path without NUL bytes");
  }
  struct stat st;
  if (::stat(full_path.c_str(), &st) != 0) {
    return SendRangeError(w, what + ": expected a readable file, got: " +
                                 util::SysError("stat", full_path, errno).text);
  }
  if (S_ISDIR(st.st_mode) && version.empty()) {
    return SendRange(w, full_path, {}, static_cast<int64_t>(full_path.size()));
  }
  // Non-blocking, so that a named pipe in the tree cannot hang the driver; only
  // regular files are read, checked on the opened descriptor itself.
  const util::UniqueFd fd(::open(full_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    return SendRangeError(w, what + ": expected a readable file, got: " +
                                 util::SysError("open", full_path, errno).text);
  }
  if (::fstat(fd.get(), &st) != 0) {
    return SendRangeError(w, what + ": expected a readable file, got: " +
                                 util::SysError("fstat", full_path, errno).text);
  }
  if (!S_ISREG(st.st_mode)) {
    return SendRangeError(w, what + ": expected a regular file, got filesystem mode " +
                                 util::FileModeString(st.st_mode));
  }
  const std::string opened = FileVersion(st);
  if (!version.empty() && version != opened) {
    return SendRangeError(w, fmt::format("{}: expected the version {} its download began with, "
                                         "got {}: the file was replaced or written since",
                                         what, version, opened));
  }
  RangeReplyWriter reply(w);
  // The size at open, not the listing's: a link's target, or a file written
  // since it was listed, is whole at this length in this version.
  const auto total = static_cast<int64_t>(st.st_size);
  const int64_t count = util::RangeCount(total, offset, length);
  // The version goes only to a download's later window, which ends here.
  if (count == 0) return reply.Finish({}, version.empty() ? "" : opened, total);
  // Read and sent piece by piece through one buffer: memory stays the same for a
  // range of any size, and the host has the first bytes at once. A file that
  // shrinks or fails on the way ends the reply with what was read and the reason.
  static char piece[kRangePieceBytes];  // the driver serves one request at a time
  int64_t done = 0;
  while (done < count) {
    const auto want = static_cast<size_t>(std::min<int64_t>(count - done, sizeof piece));
    const ssize_t n =
        util::RetryOnEintr([&] { return ::pread(fd.get(), piece, want, offset + done); });
    if (n < 0) {
      return reply.Finish(fmt::format("{}: expected {} bytes, got {} before an error: {}", what,
                                      count, done, util::SysError("read", full_path, errno).text));
    }
    if (n == 0) {
      return reply.Finish(
          fmt::format("{}: expected {} bytes, got {} before the file ended", what, count, done));
    }
    done += n;
    if (!reply.Add(std::string_view(piece, static_cast<size_t>(n)))) return;  // the host is gone
  }
  // Written to while it was read: the bytes may be of two versions.
  if (::fstat(fd.get(), &st) == 0 && FileVersion(st) != opened) {
    return reply.Finish(
        fmt::format("{}: expected the version {} it was opened at, got {}: the "
                    "file was written while it was read",
                    what, opened, FileVersion(st)));
  }
  reply.Finish({}, opened, total);
}

void ServeFilesBelow(MessageWriter& w, MessageReader& r, const std::string& base,
                     const WrittenNames& listed,
                     const std::function<bool(const RangeReq&)>& special) {
  ForEachRangeRequest(r, [&](const RangeReq& req) {
    if (req.child.empty()) return ServeNothing(w);
    if (special && special(req)) return;
    // A child that begins with "/" is still taken below the base.
    auto full = paths::Abs(base + "/" + std::string(listed.Resolve(req.child)));
    if (!full.ok() || !InsideBase(base, *full)) {
      return SendRangeError(
          w, "refusing to serve " + util::Quote(req.child) + ": expected a path inside " + base);
    }
    ServeFileChild(w, *full, req.offset, req.length, req.version);
  });
}

}  // namespace driverlib
