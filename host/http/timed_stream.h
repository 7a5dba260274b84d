// A client socket whose reads and writes give up when they make no progress for
// a while, and which can also be given deadlines. A reply that keeps moving is
// cut only by a deadline; a client that sends nothing, or stops reading, is.
#ifndef QUORVANE_HOST_HTTP_TIMED_STREAM_H_
#define QUORVANE_HOST_HTTP_TIMED_STREAM_H_

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#if defined(__linux__)
#include <linux/sockios.h>
#endif

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "util/duration.h"
#include "util/fd.h"

namespace host {

class TimedStream {
 public:
  using Clock = std::chrono::steady_clock;
  using executor_type = boost::asio::ip::tcp::socket::executor_type;

  // Puts the socket in non-blocking mode; `stall` bounds each wait for progress.
  TimedStream(boost::asio::ip::tcp::socket& sock, std::chrono::milliseconds stall);

  // Reads fail with timed_out once `at` has passed, however they progress.
  void setReadDeadline(std::optional<Clock::time_point> at) { readDeadline_ = at; }
  // The same for writes.
  void setWriteDeadline(std::optional<Clock::time_point> at) { writeDeadline_ = at; }
  // Called each time a read has brought bytes.
  void onRead(std::function<void()> f) { read_ = std::move(f); }
  // Called with true when a read starts to wait for bytes, and with false
  // when that wait is over.
  void onReadWait(std::function<void(bool)> f) { readWait_ = std::move(f); }
  // Called each time a write has to wait for the client to take bytes.
  void onWriteWait(std::function<void()> f) { writeWait_ = std::move(f); }
  boost::asio::ip::tcp::socket& socket() { return sock_; }
  executor_type get_executor() { return sock_.get_executor(); }

  template <class Buffers>
  size_t read_some(const Buffers& b, boost::system::error_code& ec) {
    const size_t n = retry(POLLIN, readDeadline_, ec, [&] { return sock_.read_some(b, ec); });
    if (n > 0 && read_) read_();
    return n;
  }
  template <class Buffers>
  size_t write_some(const Buffers& b, boost::system::error_code& ec) {
    return retry(POLLOUT, writeDeadline_, ec, [&] { return sock_.write_some(b, ec); });
  }
  template <class Buffers>
  size_t read_some(const Buffers& b) {
    boost::system::error_code ec;
    const size_t n = read_some(b, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class Buffers>
  size_t write_some(const Buffers& b) {
    boost::system::error_code ec;
    const size_t n = write_some(b, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  template <class Op>
  size_t retry(short events, std::optional<Clock::time_point> deadline,
               boost::system::error_code& ec, Op op) {
    for (;;) {
      const size_t n = op();
      if (ec != boost::asio::error::would_block && ec != boost::asio::error::try_again) return n;
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(stall_);
      if (deadline) {
        wait =
            std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()));
      }
      if (wait.count() <= 0) {
        ec = boost::asio::error::timed_out;
        return 0;
      }
      pollfd p{sock_.native_handle(), events, 0};
      if (events == POLLOUT && writeWait_) writeWait_();
      const bool reading = events == POLLIN && readWait_;
      if (reading) readWait_(true);
      const int before = events == POLLOUT ? unsentBytes() : -1;
      const int ready = util::PollUntil({&p, 1}, util::SaturatingAdd(Clock::now(), wait));
      if (reading) readWait_(false);
      if (ready == 0) {
        // A socket is writable again only once much of its queue is gone, which
        // a slow reader can take longer than the limit to drain: what counts is
        // that the queue shrank.
        if (before > 0 && unsentBytes() < before) continue;
        ec = boost::asio::error::timed_out;
        return 0;
      }
      if (ready < 0) {
        ec.assign(errno, boost::system::system_category());
        return 0;
      }
    }
  }

  // Bytes written but not yet taken by the peer, or -1 where the system cannot tell.
  int unsentBytes() {
    int n = -1;
#if defined(SIOCOUTQ)
    if (::ioctl(sock_.native_handle(), SIOCOUTQ, &n) != 0) n = -1;
#elif defined(SO_NWRITE)
    socklen_t len = sizeof n;
    if (::getsockopt(sock_.native_handle(), SOL_SOCKET, SO_NWRITE, &n, &len) != 0) n = -1;
#endif
    return n;
  }

  boost::asio::ip::tcp::socket& sock_;
  std::chrono::milliseconds stall_;
  std::optional<Clock::time_point> readDeadline_;
  std::optional<Clock::time_point> writeDeadline_;
  std::function<void()> read_;
  std::function<void(bool)> readWait_;
  std::function<void()> writeWait_;
};

inline TimedStream::TimedStream(boost::asio::ip::tcp::socket& sock, std::chrono::milliseconds stall)
    : sock_(sock), stall_(stall) {
  boost::system::error_code ec;
  sock_.non_blocking(true, ec);
}

}  // namespace host

#endif  // QUORVANE_HOST_HTTP_TIMED_STREAM_H_
