// Downloads through the real host as a client sees them: a client that stops
// reading holds up no one else, a row whose size the listing gives is sent
// with that length and exactly its bytes, and one that changes size on the way
// ends incomplete.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/api_json.h"
#include "tests/support/driver_process.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"

namespace {

using namespace std::chrono_literals;

constexpr size_t kMiB = size_t{1} << 20;

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
  return s;
}

// One GET on a socket that reads only when told, with a small receive buffer,
// so that a test can stop reading and have the host feel it at once.
class SlowClient {
 public:
  SlowClient(const std::string& base, const std::string& target, const std::string& token) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 64 << 10;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(std::stoi(base.substr(base.rfind(':') + 1))));
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                            "\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(::send(fd_, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    while (buf_.find("\r\n\r\n") == std::string::npos && fill()) {
    }
    const size_t end = buf_.find("\r\n\r\n");
    if (end == std::string::npos) return;
    head_ = buf_.substr(0, end + 2);
    buf_.erase(0, end + 4);
    const size_t at = head_.find("\r\nContent-Length: ");
    if (at != std::string::npos) length_ = std::stoull(head_.substr(at + 18));
  }
  ~SlowClient() { ::close(fd_); }

  const std::string& head() const { return head_; }
  std::optional<uint64_t> length() const { return length_; }
  // Reads until `n` body bytes have come or the host closed; all of it so far.
  const std::string& Read(size_t n) {
    while (buf_.size() < n && fill()) {
    }
    return buf_;
  }

 private:
  bool fill() {
    char piece[1 << 16];
    const ssize_t got = ::recv(fd_, piece, sizeof piece, 0);
    if (got <= 0) return false;
    buf_.append(piece, static_cast<size_t>(got));
    return true;
  }

  int fd_ = -1;
  std::string head_;
  std::string buf_;
  std::optional<uint64_t> length_;
};

class HostDataStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.Mkdir("root");
    dir_.Write("root/big.bin", Pattern(64 * kMiB));
    dir_.Write("root/grows.bin", Pattern(32 * kMiB));
    dir_.Write("root/shrinks.bin", Pattern(32 * kMiB));
    dir_.Write("root/mid.bin", Pattern(3 * kMiB + 17));
    dir_.Write("root/small.txt", "hello\n");
    itest::HostOptions opt;
    opt.env["QUORVANE_KUBECTL"] = "quorvane-test-no-kubectl";
    host_ = std::make_unique<itest::HostProcess>(std::vector<std::string>{root_}, opt);
    auto url = host_->WaitForURL();
    ASSERT_TRUE(url.ok()) << url.text();
    url_ = *url;
    ASSERT_TRUE(host_->WaitForLog("Auto-loaded root driver with resources: 5")) << host_->Log();
  }

  std::string Data(std::string_view name, const std::string& range = "") {
    auto list = itest::HttpGet(url_, "/api/list");
    EXPECT_TRUE(list.ok()) << list.text();
    const std::string handle = list.ok() ? itest::RowNamed(itest::RowsOf(list->body), name).handle : "";
    EXPECT_FALSE(handle.empty()) << name;
    return "/api/data?handle=" + handle + range;
  }

  itest::TempDir dir_;
  std::string root_;
  std::unique_ptr<itest::HostProcess> host_;
  std::string url_;
};

TEST_F(HostDataStreamTest, AStalledDownloadHoldsUpNoOtherRowOfItsFolder) {
  const std::string big = Pattern(64 * kMiB);
  SlowClient stalled(url_, Data("big.bin"), host_->Token());
  EXPECT_EQ(stalled.length(), big.size()) << stalled.head();
  ASSERT_GE(stalled.Read(1000).size(), 1000u);
  std::this_thread::sleep_for(500ms);  // the host is now blocked on this client

  const auto start = std::chrono::steady_clock::now();
  auto small = itest::HttpGet(url_, Data("small.txt"));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(small.ok()) << small.text();
  EXPECT_EQ(small->body, "hello\n");
  EXPECT_LT(took, 1s);

  // The stalled download then goes on to the last byte.
  const std::string& got = stalled.Read(big.size() + 1);
  EXPECT_EQ(got.size(), big.size());
  EXPECT_TRUE(got == big) << "the bytes differ";
}

// Sent with Content-Length, never chunked, and exactly the bytes asked for.
TEST_F(HostDataStreamTest, ARowOfKnownSizeGoesOutWithItsLength) {
  const std::string whole = Pattern(3 * kMiB + 17);
  const int64_t n = static_cast<int64_t>(whole.size());
  struct Case {
    int64_t offset, length;
    std::string want;
  };
  const Case cases[] = {
      {0, -1, whole},
      {100, -1, whole.substr(100)},
      {5, 2500000, whole.substr(5, 2500000)},
      {n - 10, -1, whole.substr(whole.size() - 10)},
      {n - 10, 100, whole.substr(whole.size() - 10)},
      {0, 0, ""},
      {n, -1, ""},
      {-1, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " length " << c.length);
    auto r = itest::HttpGet(url_, Data("mid.bin", "&offset=" + std::to_string(c.offset) +
                                                      "&length=" + std::to_string(c.length)));
    ASSERT_TRUE(r.ok()) << r.text();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->Header("content-length"), std::to_string(c.want.size()));
    EXPECT_FALSE(r->Has("transfer-encoding"));
    EXPECT_TRUE(r->body == c.want) << "got " << r->body.size() << " bytes";
  }
}

// A file that changes size after the reply has begun cannot be what the
// length promised: the client must see the transfer cut, not a whole file.
TEST_F(HostDataStreamTest, AFileThatChangesSizeOnTheWayEndsIncomplete) {
  struct Case {
    std::string name;
    std::function<void(const std::string& path)> change;
  };
  const Case cases[] = {
      {"grows.bin", [](const std::string& p) { std::filesystem::resize_file(p, 33 * kMiB); }},
      {"shrinks.bin", [](const std::string& p) { std::filesystem::resize_file(p, 16 * kMiB); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlowClient client(url_, Data(c.name), host_->Token());
    ASSERT_EQ(client.length(), 32 * kMiB) << client.head();
    ASSERT_GE(client.Read(1000).size(), 1000u);
    std::this_thread::sleep_for(300ms);
    c.change(root_ + "/" + c.name);
    const std::string& got = client.Read(33 * kMiB);
    EXPECT_LT(got.size(), 32 * kMiB);
  }
  // The folder serves on.
  auto small = itest::HttpGet(url_, Data("small.txt"));
  ASSERT_TRUE(small.ok()) << small.text();
  EXPECT_EQ(small->body, "hello\n");
}

}  // namespace
