#include "host/http/server.h"

#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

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
    case EAGAIN: return true;
    default: return false;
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
  auto fail = [&](std::string_view why) {
    return util::Error{fmt::format("listen tcp {}: {}", addr, why)};
  };

  auto split = util::SplitHostPort(addr);
  if (!split.ok()) return fail(split.text());
  const std::string& host = split->host;
  const std::string& port = split->port;

  auto impl = std::make_unique<HttpListener::Impl>();
  boost::system::error_code ec;
  int64_t portNum = -1;
  if (port.empty()) {
    portNum = 0;  // "host:" and ":" ask for a free port, like port 0
  } else if (!util::ParseInt64(port, &portNum) || port.front() == '+' || port.front() == '-' ||
             portNum > 65535) {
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

using Clock = std::chrono::steady_clock;

// The connections being served. At the cap, the one that has waited longest
// without a request under way is shut down to admit the next: it holds no
// request worth keeping, and clients that never finish a header must not keep
// everyone else out. A kept-alive connection idle between requests counts as
// waiting too, or complete requests followed by silence would hold the cap as
// well; a client expects an idle connection to be closed at any time. But a
// request that has come is never cut: a waiting connection whose socket holds
// a whole header not read yet is kept, and so is one that has sent nothing for
// less than the quiet grace, since its request may be on its way.
class ConnectionSlots {
 public:
  enum class State { kWaiting, kWorking, kYielding };
  struct Entry {
    int fd;
    State state = State::kWaiting;
    bool heard = false;    // some of the header waited for has come
    bool stalled = false;  // and the rest is being waited for
    bool evicted = false;
    Clock::time_point since;
  };
  using Handle = std::list<Entry>::iterator;

  ConnectionSlots(size_t max, Clock::duration quietGrace)
      : max_(std::max<size_t>(max, 1)), slack_(max_ / 8 + 1), quietGrace_(quietGrace) {}

  // Waits until `fd` may be served, shutting waiting connections down to make
  // room; waits for a connection to end only when none may be shut. A shut
  // connection keeps its descriptor until its thread closes it, so at most
  // `slack_` of them are let count as gone meanwhile.
  Handle admit(int fd) {
    std::unique_lock<std::mutex> lock(mu_);
    while (entries_.size() - evicting_ >= max_) {
      Clock::time_point retry = Clock::time_point::max();
      if (evicting_ < slack_ && evictLongestWaiting(&retry)) continue;
      // A quiet connection comes of age, or one that holds unread bytes is
      // read (and then tells), or any connection changes or ends.
      retry = std::min(retry, Clock::now() + kRecheck);
      changed_.wait_until(lock, retry);
    }
    entries_.push_back(Entry{fd, State::kWaiting, false, false, false, Clock::now()});
    return std::prev(entries_.end());
  }

  void waiting(Handle h) {
    std::lock_guard<std::mutex> lock(mu_);
    enter(h, State::kWaiting);
  }

  void heard(Handle h) {
    std::lock_guard<std::mutex> lock(mu_);
    h->heard = true;
  }

  void stalled(Handle h, bool waits) {
    std::lock_guard<std::mutex> lock(mu_);
    h->stalled = waits;
    if (waits) changed_.notify_all();
  }

  bool working(Handle h) {
    std::lock_guard<std::mutex> lock(mu_);
    enter(h, State::kWorking);
    return !h->evicted;
  }

  void yielding(Handle h) {
    std::lock_guard<std::mutex> lock(mu_);
    if (h->state != State::kYielding) enter(h, State::kYielding);
  }

  // Before the socket is closed, so that no shutdown can reach a descriptor
  // that the system has given to another file.
  void release(Handle h) {
    std::lock_guard<std::mutex> lock(mu_);
    if (h->evicted) --evicting_;
    entries_.erase(h);
    changed_.notify_all();
  }

 private:
  // A connection with a request not read yet is looked at again this soon at the latest.
  static constexpr auto kRecheck = std::chrono::milliseconds(20);

  // Keeps the entries in the order of `since`, the longest waiting first.
  void enter(Handle h, State state) {
    h->state = state;
    h->heard = h->stalled = false;
    h->since = Clock::now();
    entries_.splice(entries_.end(), entries_, h);
    changed_.notify_all();
  }

  // What has come on the socket and is not read yet. Half a header is a
  // client that may never finish it; a header too long to look through counts
  // as whole.
  enum class Unread { kNothing, kPart, kRequest };
  static Unread unread(int fd) {
    char buf[16384];
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
    if (n <= 0) return Unread::kNothing;
    const std::string_view got(buf, static_cast<size_t>(n));
    if (got.size() == sizeof buf || got.find("\r\n\r\n") != std::string_view::npos)
      return Unread::kRequest;
    return Unread::kPart;
  }

  // Shuts down the connection that has waited longest and may be shut; when
  // none may be, sets *retry to when a quiet one comes of age, if one will.
  bool evictLongestWaiting(Clock::time_point* retry) {
    const Clock::time_point now = Clock::now();
    for (Entry& e : entries_) {
      if (e.evicted || e.state == State::kWorking) continue;
      if (e.state == State::kWaiting) {
        // Half a header, in the socket or read and waiting for the rest, may
        // be cut; a whole one, or one being read, may not; nothing at all may
        // once the client has been quiet for the grace.
        const Unread u = unread(e.fd);
        if (u == Unread::kRequest) continue;
        if (u == Unread::kNothing && !e.stalled) {
          if (e.heard) continue;
          if (now - e.since < quietGrace_) {
            *retry = std::min(*retry, e.since + quietGrace_);
            continue;
          }
        }
      }
      e.evicted = true;
      ++evicting_;
      // Wakes its thread from any wait on the socket, which then sees the end.
      ::shutdown(e.fd, SHUT_RDWR);
      return true;
    }
    return false;
  }

  const size_t max_;
  const size_t slack_;
  const Clock::duration quietGrace_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::list<Entry> entries_;  // by `since`, oldest first
  size_t evicting_ = 0;
};

// A connection's place among the slots, given back when dropped.
class Slot final : public ConnectionSlot {
 public:
  Slot(std::shared_ptr<ConnectionSlots> slots, ConnectionSlots::Handle h)
      : slots_(std::move(slots)), h_(h) {}
  Slot(Slot&& other) noexcept : slots_(std::move(other.slots_)), h_(other.h_) {}
  Slot& operator=(Slot&&) = delete;
  ~Slot() { release(); }
  void waiting() override { slots_->waiting(h_); }
  void heard() override { slots_->heard(h_); }
  void stalled(bool waits) override { slots_->stalled(h_, waits); }
  bool working() override { return slots_->working(h_); }
  void yielding() override { slots_->yielding(h_); }
  void release() {
    if (slots_) slots_->release(h_);
    slots_.reset();
  }

 private:
  std::shared_ptr<ConnectionSlots> slots_;
  ConnectionSlots::Handle h_;
};

// One accepted connection, to be served by a worker. However it is dropped,
// served or not, its slot goes back before its socket closes (the members go
// in the reverse order): once closed, the descriptor may be another file's,
// which no eviction may then shut down.
struct Job {
  tcp::socket sock;
  Slot slot;
  void finish() {
    slot.release();
    boost::system::error_code ignored;
    sock.close(ignored);
  }
};

// The threads that serve connections, kept for the next one when theirs ends.
// Starting a thread can take as long as a whole short request, so the threads
// are started by a thread of their own while accepting goes on: clients that
// come and go by the thousand must not make the next one wait on that.
class Workers : public std::enable_shared_from_this<Workers> {
 public:
  Workers(HttpHandler handler, ServeLimits limits)
      : handler_(std::move(handler)), limits_(limits) {}

  // Queues the connection for an idle worker, or for a new one. Throws when
  // the starter cannot be started (std::system_error, std::bad_alloc); the
  // connections without a worker are then closed unserved.
  void submit(Job job) {
    std::unique_lock<std::mutex> lock(mu_);
    jobs_.push_back(std::make_unique<Job>(std::move(job)));
    if (idle_ >= jobs_.size()) {
      wake_.notify_one();
      return;
    }
    if (starterRuns_) {
      needed_.notify_one();
      return;
    }
    starterRuns_ = true;
    lock.unlock();
    try {
      std::thread([self = shared_from_this()] { self->startWorkers(); }).detach();
    } catch (const std::exception&) {
      lock.lock();
      starterRuns_ = false;
      dropUnserved(lock);
      throw;
    }
  }

 private:
  static constexpr auto kIdleLife = std::chrono::seconds(30);

  // Every queued job needs a waiting or starting worker of its own.
  bool short_() const { return jobs_.size() > idle_ + starting_; }

  void startWorkers() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      needed_.wait(lock, [&] { return short_(); });
      ++starting_;
      lock.unlock();
      bool started = true;
      try {
        std::thread([self = shared_from_this()] { self->work(); }).detach();
      } catch (const std::exception&) {
        started = false;
      }
      lock.lock();
      if (!started) {
        --starting_;
        dropUnserved(lock);
        // As for any shortage: let some threads end before the next try.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lock.lock();
      }
    }
  }

  // The clients see their connections closed.
  void dropUnserved(std::unique_lock<std::mutex>& lock) {
    while (short_()) {
      std::unique_ptr<Job> dropped = std::move(jobs_.back());
      jobs_.pop_back();
      lock.unlock();
      dropped->finish();
      lock.lock();
    }
  }

  void work() {
    bool starting = true;
    for (;;) {
      std::unique_ptr<Job> job;
      {
        std::unique_lock<std::mutex> lock(mu_);
        if (starting) --starting_;
        starting = false;
        ++idle_;
        const bool got = wake_.wait_for(lock, kIdleLife, [&] { return !jobs_.empty(); });
        --idle_;
        if (!got) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      try {
        serveConnection(job->sock, handler_, limits_, job->slot);
      } catch (const std::exception&) {
        // One failed connection must not end the host; its socket closes here.
      }
      job->finish();
    }
  }

  const HttpHandler handler_;
  const ServeLimits limits_;
  std::mutex mu_;
  std::condition_variable wake_;    // a job for an idle worker
  std::condition_variable needed_;  // a job for a worker yet to start
  std::deque<std::unique_ptr<Job>> jobs_;
  size_t idle_ = 0;
  size_t starting_ = 0;
  bool starterRuns_ = false;
};

}  // namespace

util::Status HttpListener::serve(HttpHandler handler, ServeLimits limits) {
  auto slots = std::make_shared<ConnectionSlots>(limits.maxConnections, limits.quietGrace);
  auto workers = std::make_shared<Workers>(std::move(handler), limits);
  auto backoff = std::chrono::milliseconds(5);
  for (;;) {
    tcp::socket sock(impl_->io);
    boost::system::error_code ec;
    impl_->acceptor.accept(sock, ec);
    if (ec) {
      if (!passingShortage(ec)) return util::Error{fmt::format("accept: {}", errorText(ec))};
      std::this_thread::sleep_for(backoff);
      backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
      continue;
    }
    sock.set_option(tcp::no_delay(true), ec);
    // While every slot is busy with a request, the next clients stay in the kernel's queue.
    Slot slot(slots, slots->admit(sock.native_handle()));
    try {
      workers->submit(Job{std::move(sock), std::move(slot)});
    } catch (const std::exception&) {
      // The client sees its connection closed. Wait as for a descriptor
      // shortage before taking the next one.
      std::this_thread::sleep_for(backoff);
      backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
      continue;
    }
    backoff = std::chrono::milliseconds(5);
  }
}

}  // namespace host
