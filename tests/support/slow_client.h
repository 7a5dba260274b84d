// One GET on a raw socket that reads only when told, with a small receive
// buffer, so that a test can stop reading, or leave, and have the host feel it
// at once.
#ifndef QUORVANE_TESTS_SUPPORT_SLOW_CLIENT_H_
#define QUORVANE_TESTS_SUPPORT_SLOW_CLIENT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace itest {

class SlowClient {
 public:
  // `base` is "http://host:port"; the request carries `token` and asks the
  // host to close the connection after the reply.
  SlowClient(const std::string& base, const std::string& target, const std::string& token);
  ~SlowClient();  // leaves, whatever is still unread
  SlowClient(const SlowClient&) = delete;
  SlowClient& operator=(const SlowClient&) = delete;

  // The status line and headers, each line ending in CRLF.
  const std::string& head() const { return head_; }
  std::optional<uint64_t> length() const { return length_; }
  bool chunked() const;
  // Reads until `n` bytes after the head have come or the host closed; all of
  // them so far, chunk framing included.
  const std::string& Read(size_t n);
  // Leaves now: the host sees the connection reset.
  void Leave();

 private:
  bool fill();

  int fd_ = -1;
  std::string head_;
  std::string buf_;
  std::optional<uint64_t> length_;
};

// The body carried by a chunked transfer, or nullopt when the transfer does
// not end with its last chunk (or is not chunk framing at all); then
// `whole_chunks`, when given, gets the bytes of the chunks that came whole.
std::optional<std::string> Dechunk(std::string_view raw, std::string* whole_chunks = nullptr);

// Reproducible bytes unlike those of other seeds, for telling files apart.
std::string Pattern(size_t n, unsigned seed = 0);

}  // namespace itest

#endif  // QUORVANE_TESTS_SUPPORT_SLOW_CLIENT_H_
