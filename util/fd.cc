/*
 * Wraps a few system calls for descriptors. Each read and write goes through RetryOnEintr, so a
 * signal never ends one early. ReadAll, ReadFull, WriteAll and Close report failures as a Status
 * naming the call and the path. ReadAll grows its buffer as it reads, and WriteVector resumes
 * partial writes, leaving what is unwritten in the caller's span.
 */
#include "util/fd.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

#include "util/syserr.h"

namespace util {

void UniqueFd::reset(int fd) {
  const int old = std::exchange(fd_, fd);
  // Not retried on EINTR: the number is freed whatever close reports, and a
  // second close could hit a descriptor another thread has opened meanwhile.
  if (old >= 0 && old != fd) ::close(old);
}

Status UniqueFd::Close(std::string_view path) {
  const int fd = release();
  if (fd < 0) return Status::Ok();
  if (::close(fd) != 0 && errno != EINTR) return SysError("close", path, errno);
  return Status::Ok();
}

int PollUntil(std::span<pollfd> fds, std::chrono::steady_clock::time_point deadline) {
  using std::chrono::steady_clock;
  const bool forever = deadline == steady_clock::time_point::max();
  for (;;) {
    int wait_ms = -1;
    if (!forever) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
      if (left.count() < 0) return 0;
      // Rounded up, so that a wait never ends just before its deadline.
      wait_ms = static_cast<int>(std::min<int64_t>(left.count() + 1, INT_MAX));
    }
    const int r = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), wait_ms);
    // A timeout with a real deadline loops back to find the time gone; EINTR loops with the time
    // then left.
    if (r > 0 || (r < 0 && errno != EINTR)) return r;
  }
}

template <class Buffer>
Status ReadAll(int fd, Buffer* out, std::string_view path, ReadSizes sizes) {
  const size_t start = out->size();
  size_t done = start;
  for (;;) {
    if (done == out->size()) {
      if (done >= sizes.limit) break;
      // Room at least doubles: with first at 64 KiB the buffer grows to 64, 128, then 256 KiB, and
      // never past limit.
      const size_t step = std::max(sizes.first, done - start);
      out->resize(step < sizes.limit - done ? done + step : sizes.limit);
    }
    const ssize_t n =
        RetryOnEintr([&] { return ::read(fd, out->data() + done, out->size() - done); });
    if (n <= 0) {
      // errno is taken before resize, which may change it.
      const int err = errno;
      out->resize(done);
      if (n < 0) return SysError("read", path, err);
      break;
    }
    done += static_cast<size_t>(n);
  }
  out->resize(done);
  return Status::Ok();
}

template Status ReadAll(int, std::string*, std::string_view, ReadSizes);
template Status ReadAll(int, hugepages::Bytes*, std::string_view, ReadSizes);

Status ReadFull(int fd, void* out, size_t n, std::string_view path) {
  auto* p = static_cast<char*>(out);
  size_t done = 0;
  while (done < n) {
    const ssize_t r = RetryOnEintr([&] { return ::read(fd, p + done, n - done); });
    // A read of 0 is the end of input, reported as EIO since bytes were still due.
    if (r <= 0) return SysError("read", path, r < 0 ? errno : EIO);
    done += static_cast<size_t>(r);
  }
  return Status::Ok();
}

int WriteVector(int fd, std::span<iovec>* pending) {
  std::span<iovec>& v = *pending;
  while (!v.empty() && v.front().iov_len == 0) v = v.subspan(1);
  while (!v.empty()) {
    const ssize_t r =
        RetryOnEintr([&] { return ::writev(fd, v.data(), static_cast<int>(v.size())); });
    if (r < 0) return errno;
    auto done = static_cast<size_t>(r);
    while (!v.empty() && done >= v.front().iov_len) {
      done -= v.front().iov_len;
      v = v.subspan(1);
    }
    if (!v.empty()) {
      // The one buffer only partly written is advanced in place, so pending names exactly the
      // bytes still unwritten.
      v.front().iov_base = static_cast<char*>(v.front().iov_base) + done;
      v.front().iov_len -= done;
    }
  }
  return 0;
}

Status WriteAll(int fd, std::string_view data, std::string_view path) {
  iovec one{const_cast<char*>(data.data()), data.size()};
  std::span<iovec> pending(&one, 1);
  if (const int err = WriteVector(fd, &pending); err != 0) return SysError("write", path, err);
  return Status::Ok();
}

}  // namespace util
