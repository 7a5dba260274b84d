#include "host/http/connection.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "host/http/bytes_body.h"
#include "host/http/query.h"
#include "host/http/timed_stream.h"
#include "util/duration.h"
#include "util/fd.h"
#include "util/format.h"

namespace host {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;
using RequestParser = http::request_parser<BytesBody>;

std::string readErrorText(const beast::error_code& ec, const ServeLimits& limits) {
  if (ec == http::error::end_of_stream || ec == http::error::partial_message)
    return "unexpected EOF";
  if (ec == boost::asio::error::timed_out) {
    return "no bytes arrived for " +
           util::FormatDuration(std::chrono::duration_cast<util::Duration>(limits.stall));
  }
  return ec.message();
}

// Closing with unread request bytes would make the kernel reset the connection,
// and the client could lose the reply it has not read yet; so stop sending, then
// read and drop what the client still sends, for the linger limit. The caller
// closes the socket. Lingering holds no request, so the server may cut it short.
void lingeringClose(tcp::socket& sock, ConnectionSlot& slot, const ServeLimits& limits) {
  slot.yielding();
  beast::error_code ec;
  sock.shutdown(tcp::socket::shutdown_send, ec);
  const int fd = sock.native_handle();
  const auto deadline = util::SaturatingAdd(std::chrono::steady_clock::now(), limits.linger);
  char scratch[16384];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (util::PollUntil({&p, 1}, deadline) <= 0) break;
    if (::recv(fd, scratch, sizeof scratch, 0) <= 0) break;
  }
}

// A body streamed in chunks (HTTP/1.0: raw, ended by the close), or raw with
// its length when that is known. A body cut short leaves ec set, so that the
// connection is closed without its end.
void writeStreamedReply(TimedStream& sock, HttpResponse& res, unsigned version, bool keepAlive,
                        bool headOnly, beast::error_code& ec) {
  http::response<http::empty_body> out{static_cast<http::status>(res.status), version};
  for (const auto& [name, value] : res.headers) out.set(name, value);
  const bool sized = res.streamLength.has_value();
  const bool chunked = !sized && version >= 11;
  out.keep_alive(keepAlive && (chunked || sized));
  if (sized) out.content_length(*res.streamLength);
  if (chunked) out.chunked(true);
  http::response_serializer<http::empty_body> sr{out};
  http::write_header(sock, sr, ec);
  uint64_t sent = 0;
  BodySink send = [&](std::string_view piece) {
    if (ec || headOnly) return false;
    if (piece.empty()) return true;
    if (sized && piece.size() > *res.streamLength - sent) {
      ec = boost::asio::error::message_size;
      return false;
    }
    sent += piece.size();
    if (chunked) {
      boost::asio::write(sock, http::make_chunk(boost::asio::buffer(piece.data(), piece.size())),
                         ec);
    } else {
      boost::asio::write(sock, boost::asio::buffer(piece.data(), piece.size()), ec);
    }
    return !ec;
  };
  const bool whole = res.stream(send);
  if (ec || headOnly) return;
  if (!whole || (sized && sent != *res.streamLength)) {
    ec = boost::asio::error::connection_aborted;
    return;
  }
  if (chunked) {
    boost::asio::write(sock, http::make_chunk_last(), ec);
  } else if (!sized) {
    ec = boost::asio::error::eof;  // the close ends the body
  }
}

void writeReply(TimedStream& sock, HttpResponse& res, unsigned version, bool keepAlive,
                bool headOnly, beast::error_code& ec) {
  if (res.stream) return writeStreamedReply(sock, res, version, keepAlive, headOnly, ec);
  http::response<http::string_body> out{static_cast<http::status>(res.status), version};
  for (const auto& [name, value] : res.headers) out.set(name, value);
  out.body() = std::move(res.body);
  out.keep_alive(keepAlive);
  out.prepare_payload();
  http::response_serializer<http::string_body> sr{out};
  if (headOnly) {
    http::write_header(sock, sr, ec);
  } else {
    http::write(sock, sr, ec);
  }
}

void writeRefusal(TimedStream& sock, int status, std::string text) {
  HttpResponse res;
  res.status = status;
  res.setHeader("Content-Type", "text/plain; charset=utf-8");
  res.body = std::move(text) + "\n";
  beast::error_code ec;
  writeReply(sock, res, 11, false, false, ec);
}

// Reads one request's header, telling the slot once some of it has come. A
// field too long for the parser's own fields throws, and counts as a header
// over the limit.
void readHeader(TimedStream& stream, beast::flat_buffer& buf, RequestParser& parser,
                ConnectionSlot& slot, beast::error_code& ec) {
  bool heard = false;
  stream.onRead([&] {
    if (!heard) slot.heard();
    heard = true;
  });
  stream.onReadWait([&](bool waits) {
    if (heard) slot.stalled(waits);
  });
  try {
    http::read_header(stream, buf, parser, ec);
  } catch (const std::length_error&) {
    ec = http::error::header_limit;
  }
  stream.onRead(nullptr);
  stream.onReadWait(nullptr);
}

// Only a body sent with its length or in chunks can be told apart from the
// next request: under any other coding the body would be read as one.
std::optional<std::string> refuseTransferCoding(const RequestParser::value_type& msg) {
  auto [it, end] = msg.equal_range(http::field::transfer_encoding);
  if (it == end) return std::nullopt;
  std::string codings;
  for (; it != end; ++it) {
    if (!codings.empty()) codings += ", ";
    codings += std::string(it->value());
  }
  const http::token_list list{codings};
  if (std::distance(list.begin(), list.end()) == 1 && beast::iequals(*list.begin(), "chunked"))
    return std::nullopt;
  return fmt::format("cannot read request: expected Transfer-Encoding \"chunked\" alone, got {}",
                     util::Quote(codings));
}

}  // namespace

void serveConnection(tcp::socket& sock, const HttpHandler& handler, const ServeLimits& limits,
                     ConnectionSlot& slot) {
  TimedStream stream(sock, limits.stall);
  // Until a request proves whom it comes from, the connection is kept only
  // while its client reads: a reply it leaves lying holds nothing of worth.
  bool vouched = false;
  stream.onWriteWait([&] {
    if (!vouched) slot.yielding();
  });
  auto replyDeadline = [&] {
    stream.setWriteDeadline(vouched ? std::nullopt
                                    : std::optional(util::SaturatingAdd(TimedStream::Clock::now(),
                                                                        limits.unvouchedReply)));
  };
  beast::flat_buffer buf;
  for (bool first = true;; first = false) {
    RequestParser parser;
    parser.header_limit(kHeaderLimit);
    // Each route sets its own limit when it reads the body. (No limit would be
    // boost::none, which this Beast compares as smaller than every length.)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::error_code ec;
    if (!first) slot.waiting();
    const std::chrono::milliseconds headerLimit = first ? limits.firstHeader : limits.header;
    stream.setReadDeadline(util::SaturatingAdd(TimedStream::Clock::now(), headerLimit));
    const bool before = buf.size() > 0;
    readHeader(stream, buf, parser, slot, ec);
    stream.setReadDeadline(std::nullopt);
    if (!slot.working()) return;
    replyDeadline();
    if (ec) {
      const bool begun = before || buf.size() > 0 || parser.got_some();
      if (ec == http::error::header_limit) {
        writeRefusal(
            stream, 431,
            fmt::format("cannot read request: expected a header of at most {} bytes, got more",
                        kHeaderLimit));
        lingeringClose(sock, slot, limits);
      } else if (ec == boost::asio::error::timed_out) {
        // An idle client is let go without a word; one that began a request is told.
        if (begun) {
          writeRefusal(
              stream, 408,
              "cannot read request: expected the whole header within " +
                  util::FormatDuration(std::chrono::duration_cast<util::Duration>(headerLimit)));
        }
        lingeringClose(sock, slot, limits);
      } else if (ec != http::error::end_of_stream && ec != boost::asio::error::connection_reset &&
                 ec != boost::asio::error::eof) {
        // A client that closes between requests is the normal end.
        writeRefusal(
            stream, 400,
            "cannot read request: expected an HTTP/1.1 request, got error: " + ec.message());
        lingeringClose(sock, slot, limits);
      }
      return;
    }
    const auto& msg = parser.get();
    // Two names for the host leave the guards that check it guessing which one is served.
    if (const size_t hosts = msg.count(http::field::host); hosts > 1) {
      writeRefusal(stream, 400,
                   fmt::format("cannot read request: expected one Host header, got {}", hosts));
      lingeringClose(sock, slot, limits);
      return;
    }
    if (auto refusal = refuseTransferCoding(msg)) {
      writeRefusal(stream, 400, std::move(*refusal));
      lingeringClose(sock, slot, limits);
      return;
    }

    HttpRequest req;
    req.method = std::string(msg.method_string());
    RequestTarget target =
        parseRequestTarget(std::string_view(msg.target().data(), msg.target().size()));
    req.path = std::move(target.path);
    req.query = std::move(target.query);
    // An absolute-form target names the host itself; the Host header then counts for nothing.
    req.host = target.authority.empty() ? std::string(msg[http::field::host])
                                        : std::move(target.authority);
    if (auto it = msg.find(http::field::origin); it != msg.end())
      req.origin = std::string(it->value());
    req.fetchSite = std::string(msg["Sec-Fetch-Site"]);
    if (auto len = parser.content_length()) req.contentLength = *len;
    req.chunked = parser.chunked();
    req.authorization = std::string(msg[http::field::authorization]);
    for (auto [it, end] = msg.equal_range(http::field::cookie); it != end; ++it) {
      if (!req.cookie.empty()) req.cookie += "; ";
      req.cookie += std::string(it->value());
    }

    bool bodyBroken = false;
    req.readBody = [&](uint64_t limit) -> util::Result<BodyRead> {
      BodyRead r;
      if (parser.is_done()) return r;
      if (parser.content_length() && *parser.content_length() > limit) {
        r.overLimit = true;
        return r;
      }
      if (beast::iequals(msg[http::field::expect], "100-continue")) {
        http::response<http::empty_body> cont{http::status::continue_, msg.version()};
        beast::error_code wec;
        http::write(stream, cont, wec);
      }
      parser.body_limit(limit);
      beast::error_code rec;
      if (!req.bodyGrowth) {
        http::read(stream, buf, parser, rec);
      } else {
        while (!rec && !parser.is_done()) {
          http::read_some(stream, buf, parser, rec);
          if (!rec && !req.bodyGrowth(parser.get().body().size())) r.stopped = true;
          if (r.stopped) break;
        }
      }
      if (r.stopped || rec) {
        // Freed before the caller hears of it: the caller lets go of the room
        // it held for these bytes, while the connection may linger a while.
        parser.get().body() = {};
        bodyBroken = true;
      }
      if (r.stopped) return r;
      if (rec == http::error::body_limit) {
        r.overLimit = true;
        return r;
      }
      if (rec) return util::Error{readErrorText(rec, limits)};
      r.bytes = std::move(parser.get().body());
      return r;
    };

    HttpResponse res;
    handler(req, res);
    if (req.vouched) vouched = true;
    replyDeadline();

    // A body left unread (or read only in part) leaves no clean start for the
    // next request. A client that proved nothing gets one reply a connection,
    // so that requests sent ahead by the hundred cost one each.
    const bool keepAlive = vouched && msg.keep_alive() && parser.is_done() && !bodyBroken;
    writeReply(stream, res, msg.version(), keepAlive, msg.method() == http::verb::head, ec);
    if (ec) return;
    if (!keepAlive) {
      lingeringClose(sock, slot, limits);
      return;
    }
  }
}

}  // namespace host
