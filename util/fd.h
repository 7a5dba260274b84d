// File descriptors: their owner, and the one place that retries a system call
// cut short by a signal, reads to the end and writes everything.
#ifndef QUORVANE_UTIL_FD_H_
#define QUORVANE_UTIL_FD_H_

#include <poll.h>
#include <sys/uio.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "util/hugepages.h"
#include "util/result.h"

namespace util {

// Owns one descriptor, or none (-1), and closes it when it goes; moves, never copies.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership: the caller closes what is returned.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held, if any and not `fd` itself, and holds `fd`.
  void reset(int fd = -1);
  // Closes now, for a caller that must know a close failed (the last write to a
  // file may only fail there): "close <path>: ...". EINTR is no failure.
  Status Close(std::string_view path = {});

 private:
  int fd_ = -1;
};

// Calls `call`, a system call's wrapper that fails with -1 and errno, again for
// as long as it fails with EINTR; its last result, errno kept.
template <typename Call>
auto RetryOnEintr(Call&& call) {
  for (;;) {
    auto r = call();
    if (!(r < 0 && errno == EINTR)) return r;
  }
}

// poll(2) until one of `fds` is ready or `deadline` passes, resumed after a
// signal with the time then left (time_point::max() never passes). poll's own
// result: above 0 some are ready, 0 the deadline passed, -1 a failure (errno).
int PollUntil(std::span<pollfd> fds, std::chrono::steady_clock::time_point deadline);

// How ReadAll sizes its reads.
struct ReadSizes {
  size_t limit = SIZE_MAX;  // the most bytes the buffer may end with
  // Room made for the first read; each later one gets at least as much room
  // as was read so far. A caller that knows the size asks for one byte more,
  // so that one read takes it all and the next sees the end.
  size_t first = size_t{64} * 1024;
};

// Reads `fd` to its end, or until `*out` holds `sizes.limit` bytes, appending
// to `*out` (a std::string or a hugepages::Bytes) and reading straight into
// it. The error reads "read <path>: ..."; what was read before it stays.
template <class Buffer>
Status ReadAll(int fd, Buffer* out, std::string_view path = {}, ReadSizes sizes = {});
extern template Status ReadAll(int, std::string*, std::string_view, ReadSizes);
extern template Status ReadAll(int, hugepages::Bytes*, std::string_view, ReadSizes);

// Reads exactly `n` bytes into `out`; an end of input before them fails with EIO.
Status ReadFull(int fd, void* out, size_t n, std::string_view path = {});

// Writes what `*pending` holds, resuming after partial writes, and drops from
// its front what is written (the first buffer left is cut in place). 0 once
// all is written, else the errno of the write that failed, EAGAIN included, so
// that the owner of a non-blocking descriptor can wait and call again.
int WriteVector(int fd, std::span<iovec>* pending);

// Writes all of `data`; the error reads "write <path>: ...".
Status WriteAll(int fd, std::string_view data, std::string_view path = {});

}  // namespace util

#endif  // QUORVANE_UTIL_FD_H_
