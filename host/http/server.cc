#include "host/http/server.h"

#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <fmt/format.h>

#include "host/http/connection.h"
#include "util/format.h"
#include "util/host_port.h"
#include "util/syserr.h"
#include "util/text.h"

namespace host {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::string errorText(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return util::ErrnoText(ec.value());
  return ec.message();
}

// Failures of accept that pass once a descriptor or some memory is free again.
bool passingShortage(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EINTR:
    case EAGAIN:
      return true;
    default:
      return false;
  }
}

}  // namespace

struct HttpListener::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
};

HttpListener::HttpListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpListener::~HttpListener() = default;

std::string HttpListener::localAddress() const {
  boost::system::error_code ec;
  const tcp::endpoint ep = impl_->acceptor.local_endpoint(ec);
  const auto addr = ep.address();
  if (addr.is_v6()) return fmt::format("[{}]:{}", addr.to_string(), ep.port());
  return fmt::format("{}:{}", addr.to_string(), ep.port());
}

util::Result<std::unique_ptr<HttpListener>> listenTCP(std::string_view addr) {
  auto fail = [&](std::string_view why) { return util::Error{fmt::format("listen tcp {}: {}", addr, why)}; };

  auto split = util::SplitHostPort(addr);
  if (!split.ok()) return fail(split.text());
  const std::string& host = split->host;
  const std::string& port = split->port;

  auto impl = std::make_unique<HttpListener::Impl>();
  boost::system::error_code ec;
  int64_t portNum = -1;
  if (port.empty()) {
    portNum = 0;  // "host:" and ":" ask for a free port, like port 0
  } else if (!util::ParseInt64(port, &portNum) || port.front() == '+' || port.front() == '-' || portNum > 65535) {
    const servent* service = ::getservbyname(port.c_str(), "tcp");
    if (service == nullptr) return fail(fmt::format("unknown port {}", util::Quote(port)));
    portNum = ntohs(static_cast<uint16_t>(service->s_port));
  }
  tcp::endpoint ep(tcp::v6(), static_cast<uint16_t>(portNum));
  const bool wildcard = host.empty();
  bool dualStack = wildcard;
  if (!wildcard) {
    if (auto ip = asio::ip::make_address(host, ec); !ec) {
      ep.address(ip);
    } else {
      // A host name: its first IPv4 address, else its first address.
      tcp::resolver resolver(impl->io);
      auto found = resolver.resolve(host, "", ec);
      if (ec) return fail(errorText(ec));
      bool chosen = false;
      for (const auto& entry : found) {
        if (!chosen || (entry.endpoint().address().is_v4() && !ep.address().is_v4())) {
          ep.address(entry.endpoint().address());
          chosen = true;
        }
      }
      if (!chosen) return fail("no suitable address found");
    }
  }

  auto& acc = impl->acceptor;
  acc.open(ep.protocol(), ec);
  if (ec && dualStack) {
    // No IPv6 on this machine: every IPv4 interface instead.
    ep = tcp::endpoint(tcp::v4(), ep.port());
    ec.clear();
    acc.open(ep.protocol(), ec);
    dualStack = false;
  }
  if (ec) return fail(fmt::format("socket: {}", errorText(ec)));
  if (dualStack) acc.set_option(asio::ip::v6_only(false), ec);
  acc.set_option(tcp::acceptor::reuse_address(true), ec);
  acc.bind(ep, ec);
  if (ec) return fail(fmt::format("bind: {}", errorText(ec)));
  acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(fmt::format("listen: {}", errorText(ec)));
  return std::unique_ptr<HttpListener>(new HttpListener(std::move(impl)));
}

namespace {

// Counts the connections being served; accepting waits while it is full.
class ConnectionSlots {
 public:
  explicit ConnectionSlots(size_t max) : max_(std::max<size_t>(max, 1)) {}
  void acquire() {
    std::unique_lock<std::mutex> lock(mu_);
    freed_.wait(lock, [&] { return open_ < max_; });
    ++open_;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mu_);
    --open_;
    freed_.notify_one();
  }

 private:
  const size_t max_;
  std::mutex mu_;
  std::condition_variable freed_;
  size_t open_ = 0;
};

}  // namespace

util::Status HttpListener::serve(HttpHandler handler, ServeLimits limits) {
  auto shared = std::make_shared<const HttpHandler>(std::move(handler));
  auto slots = std::make_shared<ConnectionSlots>(limits.maxConnections);
  auto backoff = std::chrono::milliseconds(5);
  for (;;) {
    // Waiting here leaves new clients in the kernel's queue until a slot frees.
    slots->acquire();
    tcp::socket sock(impl_->io);
    boost::system::error_code ec;
    impl_->acceptor.accept(sock, ec);
    if (ec) {
      slots->release();
      if (!passingShortage(ec)) return util::Error{fmt::format("accept: {}", errorText(ec))};
      std::this_thread::sleep_for(backoff);
      backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
      continue;
    }
    sock.set_option(tcp::no_delay(true), ec);
    try {
      std::thread([sock = std::move(sock), shared, slots, limits]() mutable {
        try {
          serveConnection(std::move(sock), *shared, limits);
        } catch (const std::exception&) {
          // One failed connection must not end the host; its socket closes here.
        }
        slots->release();
      }).detach();
    } catch (const std::exception&) {
      slots->release();
      // No thread could be had (std::system_error, std::bad_alloc): the closure
      // that owned the socket is gone, so the client sees it closed. Wait as for
      // a descriptor shortage before taking the next connection.
      std::this_thread::sleep_for(backoff);
      backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
      continue;
    }
    backoff = std::chrono::milliseconds(5);
  }
}

}  // namespace host
