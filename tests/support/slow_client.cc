/*
 * Implements SlowClient and two helpers for chunked bodies and test data. The constructor connects
 * to loopback, sends one GET and reads until the blank line that ends the head. It keeps the head
 * in head_ and any body bytes that came with it in buf_. Read then grows buf_ through fill on
 * demand, and Leave or the destructor closes the socket. Dechunk strips chunk framing, and Pattern
 * makes seeded test bytes.
 */
#include "tests/support/slow_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace itest {

SlowClient::SlowClient(const std::string& base, const std::string& target,
                       const std::string& token) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before connect, so the small buffer holds for the connection from its start.
  const int small = 64 << 10;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::stoi(base.substr(base.rfind(':') + 1))));
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string req = "GET " + target +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                          "\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(::send(fd_, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  while (buf_.find("\r\n\r\n") == std::string::npos && fill()) {
  }
  const size_t end = buf_.find("\r\n\r\n");
  if (end == std::string::npos) return;
  // For "HTTP/1.1 200 OK\r\n\r\nab", end is 15: head_ keeps the status line's CRLF and buf_ is
  // left "ab".
  head_ = buf_.substr(0, end + 2);
  buf_.erase(0, end + 4);
  const size_t at = head_.find("\r\nContent-Length: ");
  // 18 skips the matched text, and stoull stops at the CR; the header name must match in exactly
  // this case.
  if (at != std::string::npos) length_ = std::stoull(head_.substr(at + 18));
}

SlowClient::~SlowClient() { Leave(); }

bool SlowClient::chunked() const {
  return head_.find("\r\nTransfer-Encoding: chunked\r\n") != std::string::npos;
}

const std::string& SlowClient::Read(size_t n) {
  while (buf_.size() < n && fill()) {
  }
  return buf_;
}

void SlowClient::Leave() {
  if (fd_ < 0) return;
  // Unread bytes make the close a reset, as a browser's cancel does.
  ::close(fd_);
  fd_ = -1;
}

bool SlowClient::fill() {
  if (fd_ < 0) return false;
  char piece[1 << 16];
  // Blocks until some bytes come; 0 (host closed) or an error ends the reading.
  const ssize_t got = ::recv(fd_, piece, sizeof piece, 0);
  if (got <= 0) return false;
  buf_.append(piece, static_cast<size_t>(got));
  return true;
}

std::optional<std::string> Dechunk(std::string_view raw, std::string* whole_chunks) {
  std::string body;
  auto cut = [&]() -> std::optional<std::string> {
    if (whole_chunks != nullptr) *whole_chunks = std::move(body);
    return std::nullopt;
  };
  for (;;) {
    const size_t eol = raw.find("\r\n");
    // An empty size line or one with no CRLF yet is no framing, or a cut one.
    if (eol == std::string_view::npos || eol == 0) return cut();
    char* end = nullptr;
    const std::string sizeText(raw.substr(0, eol));
    const unsigned long long n = std::strtoull(sizeText.c_str(), &end, 16);
    // The whole size line must be hex, so a chunk extension also counts as bad framing.
    if (end != sizeText.c_str() + sizeText.size()) return cut();
    raw.remove_prefix(eol + 2);
    // "3\r\nabc\r\n0\r\n\r\n" gives "abc": the last chunk needs its CRLF at once, so trailers are
    // rejected.
    if (raw.size() < n + 2 || raw.substr(n, 2) != "\r\n") return cut();
    if (n == 0) return body;
    body.append(raw.substr(0, n));
    raw.remove_prefix(n + 2);
  }
}

std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    // The i / 4093 term shifts the bytes every 4093 positions, so the output does not simply
    // repeat every 256 bytes.
    s[i] = static_cast<char>((i * (131 + 2 * seed) + i / 4093 + seed) & 0xff);
  }
  return s;
}

}  // namespace itest
