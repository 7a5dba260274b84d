#include "tests/support/http_client.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <map>
#include <mutex>
#include <utility>

#include "util/fd.h"
#include "util/text.h"

namespace itest {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

struct HostPort {
  std::string host, port;
  std::string token;  // from a "?token=" in the base
};

HostPort SplitBase(std::string_view base) {
  if (base.starts_with("http://")) base.remove_prefix(7);
  HostPort hp;
  const size_t rest = base.find_first_of("/?");
  if (rest != std::string_view::npos) {
    const std::string_view tail = base.substr(rest);
    if (const size_t at = tail.find("token="); at != std::string_view::npos) {
      const std::string_view value = tail.substr(at + 6);
      hp.token = std::string(value.substr(0, value.find('&')));
    }
    base = base.substr(0, rest);
  }
  size_t colon = base.rfind(':');
  hp.host = std::string(base.substr(0, colon));
  hp.port = std::string(base.substr(colon + 1));
  // The brackets are dropped so the resolver gets a bare address; Send puts them back for the Host
  // header.
  if (!hp.host.empty() && hp.host.front() == '[') hp.host = hp.host.substr(1, hp.host.size() - 2);
  return hp;
}

std::mutex tokensMu;
// Allocated once and never deleted, so it stays usable for calls made while other statics are
// being destroyed.
std::map<std::string, std::string>& Tokens() {  // "host:port" to token
  static auto* tokens = new std::map<std::string, std::string>();
  return *tokens;
}

// A token carried in the base wins over a remembered one; with neither, the result is empty and
// Send adds no Authorization header.
std::string TokenFor(const HostPort& hp) {
  if (!hp.token.empty()) return hp.token;
  std::lock_guard<std::mutex> lock(tokensMu);
  auto it = Tokens().find(hp.host + ":" + hp.port);
  return it == Tokens().end() ? std::string() : it->second;
}

}  // namespace

// The key ignores any path or token in `base`, so every form of one server's URL shares an entry;
// a later call replaces the earlier token.
void RememberToken(const std::string& base, std::string token) {
  const HostPort hp = SplitBase(base);
  std::lock_guard<std::mutex> lock(tokensMu);
  Tokens()[hp.host + ":" + hp.port] = std::move(token);
}

// Receive stores names lower-cased, so lookups lower-case too and match in any case.
bool HttpReply::Has(std::string_view name) const {
  return headers.count(util::AsciiLower(name)) > 0;
}

std::string HttpReply::Header(std::string_view name) const {
  auto it = headers.find(util::AsciiLower(name));
  return it == headers.end() ? std::string() : it->second;
}

struct HttpConnection::Impl {
  std::string base;
  HostPort hp;
  boost::asio::io_context io;
  tcp::socket sock{io};
  beast::flat_buffer buf;
  bool open = false;
};

// Only parses the base; no connection is made until the first Send.
HttpConnection::HttpConnection(std::string base) : impl_(std::make_unique<Impl>()) {
  impl_->hp = SplitBase(base);
  impl_->base = std::move(base);
}

// The error_code overload keeps the destructor from throwing.
HttpConnection::~HttpConnection() {
  beast::error_code ec;
  impl_->sock.close(ec);
}

util::Result<HttpReply> HttpConnection::Do(const HttpCall& call) {
  if (util::Status sent = Send(call); !sent.ok()) return sent.error();
  // For HEAD the parser must not wait for the body that Content-Length announces.
  return Receive(call.method == "HEAD");
}

util::Status HttpConnection::Send(const HttpCall& call) {
  Impl& c = *impl_;
  beast::error_code ec;
  if (!c.open) {
    tcp::resolver resolver(c.io);
    auto eps = resolver.resolve(c.hp.host, c.hp.port, ec);
    if (ec) return util::Error{"resolve: " + ec.message()};
    boost::asio::connect(c.sock, eps, ec);
    if (ec) return util::Error{"connect: " + ec.message()};
    // Bytes left over from an earlier connection must not be parsed as part of this one's reply.
    c.buf.clear();
    c.open = true;
  }

  http::request<http::string_body> req{http::string_to_verb(call.method), call.target, 11};
  // A method Beast does not know is sent as its literal text, so tests can try methods the host
  // does not support.
  if (req.method() == http::verb::unknown) req.method_string(call.method);
  bool hostSet = false;
  bool authSet = false;
  // insert keeps duplicates a test asks for; names are compared case-insensitively to see whether
  // Host or Authorization was given.
  for (const auto& [name, value] : call.headers) {
    req.insert(name, value);
    hostSet = hostSet || util::AsciiLower(name) == "host";
    authSet = authSet || util::AsciiLower(name) == "authorization";
  }
  if (call.sendToken && !authSet) {
    if (const std::string token = TokenFor(c.hp); !token.empty())
      req.set(http::field::authorization, "Bearer " + token);
  }
  if (!hostSet) {
    const bool v6 = c.hp.host.find(':') != std::string::npos;
    req.set(http::field::host, (v6 ? "[" + c.hp.host + "]" : c.hp.host) + ":" + c.hp.port);
  }
  req.body() = call.body;
  if (call.chunked) {
    req.chunked(true);
  } else if (!call.body.empty() || call.method == "POST" || call.method == "PUT") {
    req.content_length(call.body.size());
  }
  http::write(c.sock, req, ec);
  // A server that answers before reading the whole body may stop reading; its
  // reply is still there to read.
  if (ec && ec != boost::asio::error::broken_pipe && ec != boost::asio::error::connection_reset) {
    // Any other write failure leaves the socket unusable, so the next Send reconnects.
    c.open = false;
    return util::Error{"write: " + ec.message()};
  }
  return util::Status::Ok();
}

// Never connects by itself: it only extends a request already begun by Send.
util::Status HttpConnection::SendBytes(std::string_view bytes) {
  Impl& c = *impl_;
  if (!c.open) return util::Error{"write: not connected"};
  beast::error_code ec;
  boost::asio::write(c.sock, boost::asio::buffer(bytes.data(), bytes.size()), ec);
  if (ec) return util::Error{"write: " + ec.message()};
  return util::Status::Ok();
}

util::Result<HttpReply> HttpConnection::Receive(bool head) {
  Impl& c = *impl_;
  beast::error_code ec;
  http::response_parser<http::string_body> parser;
  // Lifts Beast's default body limit so large replies can be read whole.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  if (head) parser.skip(true);
  // c.buf keeps any bytes read past this reply for the next Receive on the same connection.
  http::read(c.sock, c.buf, parser, ec);
  if (ec) {
    c.open = false;
    c.sock.close(ec);
    return util::Error{"read: " + ec.message()};
  }
  auto& res = parser.get();
  HttpReply reply;
  reply.status = static_cast<int>(res.result_int());
  for (const auto& f : res) {
    // For a repeated header name only the last value is kept.
    reply.headers[util::AsciiLower(std::string(f.name_string()))] = std::string(f.value());
  }
  reply.body = std::move(res.body());
  reply.keepAlive = res.keep_alive();
  if (!reply.keepAlive) {
    c.open = false;
    beast::error_code ignored;
    c.sock.close(ignored);
  }
  return reply;
}

util::Result<HttpReply> HttpDo(const std::string& base, const HttpCall& call) {
  return HttpConnection(base).Do(call);
}

util::Result<HttpReply> HttpGet(const std::string& base, std::string target) {
  HttpCall call;
  call.target = std::move(target);
  return HttpDo(base, call);
}

util::Result<HttpReply> HttpPost(const std::string& base, std::string target, std::string body) {
  HttpCall call;
  call.method = "POST";
  call.target = std::move(target);
  call.body = std::move(body);
  return HttpDo(base, call);
}

// The caller owns the returned descriptor. std::stoi throws on a port that is not a number.
int ConnectLoopback(const std::string& port, int receiveBuffer) {
  util::UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) return -1;
  // Set before connecting so it applies from the start of the connection.
  if (receiveBuffer > 0)
    ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return -1;
  return sock.release();
}

RawReply RawRequest(const std::string& port, std::string_view request,
                    std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  // seconds counts from here, so it includes connecting and sending, not only the wait for the
  // reply.
  const auto start = Clock::now();
  RawReply out;
  auto done = [&](std::string_view tail) {
    out.text += tail;
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return out;
  };
  const util::UniqueFd sock(ConnectLoopback(port));
  if (!sock.valid()) return done("<could not connect>");
  while (!request.empty()) {
    const ssize_t n = util::RetryOnEintr(
        [&] { return ::send(sock.get(), request.data(), request.size(), MSG_NOSIGNAL); });
    if (n <= 0) break;  // the host may have answered and closed already
    request.remove_prefix(static_cast<size_t>(n));
  }
  char buf[16384];
  for (;;) {
    pollfd p{sock.get(), POLLIN, 0};
    // The deadline is absolute, start plus limit, so time spent sending shrinks what is left for
    // reading.
    if (util::PollUntil({&p, 1}, start + limit) <= 0) return done("<timed out>");
    const ssize_t n = util::RetryOnEintr([&] { return ::read(sock.get(), buf, sizeof buf); });
    // The host closing (0) or a read error ends the reply with no marker appended.
    if (n <= 0) return done("");
    out.text.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace itest
