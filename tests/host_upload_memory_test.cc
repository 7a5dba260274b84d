// Many uploads at once against the real host: its memory stays near twice the
// retained budget however many clients send at the same time, with their
// lengths or in chunks. Twice, since stored uploads stay until the uploads that
// replace them are whole: retained ones and those being read each hold at most
// the budget.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/api_json.h"
#include "tests/support/driver_process.h"
#include "tests/support/host_process.h"
#include "tests/support/proc_stat.h"

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUORVANE_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || \
    defined(QUORVANE_TEST_SANITIZED)
// Their memory is not the host's: AddressSanitizer's quarantine keeps freed
// blocks mapped, and ThreadSanitizer's shadow triples what is in use.
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct UploadReply {
  int status = 0;  // 0 when no reply came
  std::string body;
};

// Sends one upload of `body` over a raw socket (the body is shared by every
// sender, not copied), with its length or in chunks of 64 KiB; then, when
// `hold` is set, keeps the connection that long before it reads the reply.
UploadReply SendUpload(const std::string& port, const std::string& token, const std::string& body,
                       bool chunked, std::chrono::milliseconds hold = {}) {
  asio::io_context io;
  tcp::socket sock(io);
  boost::system::error_code ec;
  tcp::resolver resolver(io);
  asio::connect(sock, resolver.resolve("127.0.0.1", port), ec);
  if (ec) return {};
  const std::string length =
      chunked ? "Transfer-Encoding: chunked" : "Content-Length: " + std::to_string(body.size());
  const std::string head = "POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                           "\r\nAuthorization: Bearer " + token + "\r\n" + length +
                           "\r\nConnection: close\r\n\r\n";
  asio::write(sock, asio::buffer(head), ec);
  // A refusal may come before the body is read; the reply is still there to read.
  if (!chunked) {
    if (!ec) asio::write(sock, asio::buffer(body), ec);
  } else {
    constexpr size_t kChunk = 64 << 10;
    char size[32];
    for (size_t at = 0; at < body.size() && !ec; at += kChunk) {
      const size_t n = std::min(kChunk, body.size() - at);
      const int len = std::snprintf(size, sizeof size, "%zx\r\n", n);
      const std::array<asio::const_buffer, 3> pieces{asio::buffer(size, static_cast<size_t>(len)),
                                                     asio::buffer(body.data() + at, n),
                                                     asio::buffer("\r\n", 2)};
      asio::write(sock, pieces, ec);
    }
    if (!ec) asio::write(sock, asio::buffer(std::string("0\r\n\r\n")), ec);
  }
  std::this_thread::sleep_for(hold);
  std::string reply;
  char buf[4096];
  for (;;) {
    pollfd p{sock.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, 120000) <= 0) break;
    const ssize_t n = ::read(sock.native_handle(), buf, sizeof buf);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  if (!reply.starts_with("HTTP/1.1 ")) return {};
  const size_t head_end = reply.find("\r\n\r\n");
  return {std::atoi(reply.c_str() + 9),
          head_end == std::string::npos ? std::string() : reply.substr(head_end + 4)};
}

// Sends `count` chunked uploads of `body` at once; their replies.
std::vector<UploadReply> SendAtOnce(int count, const std::string& port, const std::string& token,
                                    const std::string& body, std::chrono::milliseconds hold = {}) {
  std::vector<UploadReply> replies(static_cast<size_t>(count));
  std::vector<std::thread> senders;
  senders.reserve(replies.size());
  for (UploadReply& r : replies) {
    senders.emplace_back([&] { r = SendUpload(port, token, body, true, hold); });
  }
  for (auto& t : senders) t.join();
  return replies;
}

// A host with the given upload limits over an empty folder.
std::unique_ptr<itest::HostProcess> StartHost(const itest::TempDir& dir, long maxUploadBytes,
                                              long retainedBytes) {
  itest::HostOptions opt;
  opt.env["QUORVANE_MAX_UPLOAD_BYTES"] = std::to_string(maxUploadBytes);
  opt.env["QUORVANE_MAX_RETAINED_UPLOAD_BYTES"] = std::to_string(retainedBytes);
  opt.env["QUORVANE_KUBECTL"] = "quorvane-test-no-kubectl";
  return std::make_unique<itest::HostProcess>(std::vector<std::string>{dir.path() + "/root"}, opt);
}

// Code, buffers, the root driver's rows: what the host holds besides uploads.
constexpr long kHostOwnBytes = 32L << 20;

TEST(HostUploadMemory, ConcurrentUploadsStayWithinTwiceTheBudget) {
  struct Case {
    const char* what;
    int uploads;
    long uploadBytes;
    long maxUploadBytes;
    long retainedBytes;
    bool chunked;
    // Sent again while refused as busy, as the refusal says, so that every
    // one is read whole in the end, most beside others.
    bool untilStored;
  };
  const Case cases[] = {
      {"with their lengths", 48, 64L << 20, 64L << 20, 128L << 20, false, false},
      // A body that grows as it comes holds what it has received, not twice that.
      {"in chunks", 12, 60L << 20, 64L << 20, 256L << 20, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    itest::TempDir dir;
    dir.Mkdir("root");
    auto started = StartHost(dir, c.maxUploadBytes, c.retainedBytes);
    itest::HostProcess& host = *started;
    auto base = host.WaitForURL();
    ASSERT_TRUE(base.ok()) << base.text();
    const std::string port = base->substr(base->rfind(':') + 1);

    const std::string body(c.uploadBytes, 'u');
    std::mutex mu;
    std::map<int, int> statuses;
    std::vector<std::thread> senders;
    senders.reserve(c.uploads);
    for (int i = 0; i < c.uploads; ++i) {
      senders.emplace_back([&] {
        int status = SendUpload(port, host.Token(), body, c.chunked).status;
        for (int again = 0; c.untilStored && status == 503 && again < 200; ++again) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          status = SendUpload(port, host.Token(), body, c.chunked).status;
        }
        std::lock_guard<std::mutex> lock(mu);
        ++statuses[status];
      });
    }
    for (auto& t : senders) t.join();

    // Each is stored, or, when others held the room for too long, refused with 503.
    std::string seen;
    for (const auto& [status, count] : statuses)
      seen += std::to_string(status) + "×" + std::to_string(count) + " ";
    EXPECT_EQ(statuses[200] + statuses[503], c.uploads) << seen;
    EXPECT_GE(statuses[200], c.untilStored ? c.uploads : 2) << seen;

    if (kUnderSanitizer) continue;
    const long peak = itest::PeakRSSKiB(host.pid());
    ASSERT_GT(peak, 0);
    EXPECT_LT(peak * 1024, 2 * c.retainedBytes + kHostOwnBytes)
        << "peak " << peak / 1024 << " MiB; " << seen;
  }
  if (kUnderSanitizer) GTEST_SKIP() << "peak memory is not measured under a sanitizer";
}

// Chunked uploads that together need more than the budget wait for room, as
// those with their lengths do, rather than being refused half-way: each one
// sent once is stored.
TEST(HostUploadMemory, ChunkedUploadsWaitForRoomAndAreAllStored) {
  // Nearly six times the budget in all, and the budget room for two: most
  // uploads wait for room, and a host that let chunked bodies grow unchecked
  // would go well past twice the budget. Few bytes, so that even the last
  // upload is admitted long before the host's 30 s wait for room runs out on
  // two busy cores; a quarter of them under a sanitizer, which runs several
  // times slower and where memory is not measured.
  constexpr long kScale = kUnderSanitizer ? 4 : 1;
  constexpr int kUploads = 12;
  constexpr long kMaxUploadBytes = (16L << 20) / kScale;
  constexpr long kUploadBytes = (15L << 20) / kScale;
  constexpr long kRetainedBytes = 2 * kMaxUploadBytes;
  itest::TempDir dir;
  dir.Mkdir("root");
  auto host = StartHost(dir, kMaxUploadBytes, kRetainedBytes);
  auto base = host->WaitForURL();
  ASSERT_TRUE(base.ok()) << base.text();
  const std::string port = base->substr(base->rfind(':') + 1);

  const std::vector<UploadReply> replies =
      SendAtOnce(kUploads, port, host->Token(), std::string(kUploadBytes, 'c'));

  std::set<std::string> ids;
  for (const UploadReply& r : replies) {
    EXPECT_EQ(r.status, 200) << r.body;
    const std::string id = itest::TextMember(r.body, "res_id");
    EXPECT_TRUE(id.starts_with("res-")) << r.body;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), replies.size()) << "each upload has its own id";

  if (kUnderSanitizer) GTEST_SKIP() << "peak memory is not measured under a sanitizer";
  const long peak = itest::PeakRSSKiB(host->pid());
  ASSERT_GT(peak, 0);
  EXPECT_LT(peak * 1024, 2 * kRetainedBytes + kHostOwnBytes) << "peak " << peak / 1024 << " MiB";
}

// A body refused part-way (over the limit here) is let go before its room:
// its connection may linger a while, draining what its client still sends,
// and by then its room belongs to the next upload.
TEST(HostUploadMemory, ARefusedBodyIsFreedBeforeItsRoomIsGivenBack) {
  constexpr int kUploads = 6;
  constexpr long kLimitBytes = 32L << 20;  // the retained budget too
  itest::TempDir dir;
  dir.Mkdir("root");
  auto host = StartHost(dir, kLimitBytes, kLimitBytes);
  auto base = host->WaitForURL();
  ASSERT_TRUE(base.ok()) << base.text();
  const std::string port = base->substr(base->rfind(':') + 1);

  // Each client keeps its connection past the host's lingering after the refusal.
  const std::vector<UploadReply> replies =
      SendAtOnce(kUploads, port, host->Token(), std::string(kLimitBytes + (1 << 20), 'o'),
                 std::chrono::milliseconds(2500));
  for (const UploadReply& r : replies) {
    EXPECT_EQ(r.status, 413) << r.body;
    EXPECT_EQ(r.body, "upload exceeds QUORVANE_MAX_UPLOAD_BYTES: read more than the allowed " +
                          std::to_string(kLimitBytes) + " bytes\n");
  }

  if (kUnderSanitizer) GTEST_SKIP() << "peak memory is not measured under a sanitizer";
  const long peak = itest::PeakRSSKiB(host->pid());
  ASSERT_GT(peak, 0);
  EXPECT_LT(peak * 1024, 2 * kLimitBytes + kHostOwnBytes) << "peak " << peak / 1024 << " MiB";
}

}  // namespace
