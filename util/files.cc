/*
 * Reads and writes whole files through open(2) descriptors held by UniqueFd, and removes trees
 * through std::filesystem, turning each failure into a SysError that names the operation and the
 * path.
 */
#include "util/files.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "util/fd.h"
#include "util/syserr.h"

namespace util {

Result<std::string> ReadFile(const std::string& path) {
  UniqueFd fd(RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  // errno is read right after the failed open, before another call can change it.
  if (!fd.valid()) return SysError("open", path, errno);
  std::string out;
  if (Status s = ReadAll(fd.get(), &out, path); !s.ok()) return s.error();
  return out;
}

Status WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  UniqueFd fd(RetryOnEintr(
      [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode); }));
  if (!fd.valid()) return SysError("open", path, errno);
  if (Status s = WriteAll(fd.get(), data, path); !s.ok()) return s;
  // The result of closing is returned, so a failure reported by close follows a successful write.
  return fd.Close(path);
}

Status RemoveAll(const std::string& path) {
  std::error_code ec;
  // The error_code overload reports failure through ec instead of throwing, and ec's value goes
  // out as the error number.
  std::filesystem::remove_all(path, ec);
  if (ec) return SysError("remove", path, ec.value());
  return Status::Ok();
}

}  // namespace util
