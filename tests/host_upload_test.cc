// Upload limits of the real host: the announced and the read limit, exact fits,
// the retained budget when every upload is in use, and uploads that fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <string>

#include "tests/support/api_json.h"
#include "tests/support/driver_process.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"

namespace {

using ::testing::StartsWith;

class HostUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Mkdir("root");
    itest::HostOptions opt;
    opt.env["QUORVANE_MAX_UPLOAD_BYTES"] = "16";
    opt.env["QUORVANE_MAX_RETAINED_UPLOAD_BYTES"] = "32";
    opt.env["QUORVANE_KUBECTL"] = "quorvane-test-no-kubectl";
    host_ =
        std::make_unique<itest::HostProcess>(std::vector<std::string>{dir_.path() + "/root"}, opt);
    auto url = host_->WaitForURL();
    ASSERT_TRUE(url.ok()) << url.text();
    url_ = *url;
  }

  itest::HttpReply Upload(std::string body, bool chunked) {
    itest::HttpCall call;
    call.method = "POST";
    call.target = "/api/upload";
    call.body = std::move(body);
    call.chunked = chunked;
    auto r = itest::HttpDo(url_, call);
    EXPECT_TRUE(r.ok()) << r.text();
    return r.ok() ? *r : itest::HttpReply{};
  }

  // Opens the upload with `driver`, whose instance then reserves it; the reply's status.
  int Load(const itest::HttpReply& up, const std::string& driver) {
    auto r = itest::HttpPost(url_, "/api/load",
                             R"({"res_id":")" + itest::TextMember(up.body, "res_id") +
                                 R"(","driver":")" + driver + R"("})");
    EXPECT_TRUE(r.ok()) << r.text();
    return r.ok() ? r->status : -1;
  }

  itest::TempDir dir_;
  std::unique_ptr<itest::HostProcess> host_;
  std::string url_;
};

TEST_F(HostUploadTest, BodiesAreBoundedBeforeAndWhileTheyAreRead) {
  struct Case {
    std::string body;
    bool chunked;
    int status;
    std::string reply;
  };
  const Case cases[] = {
      {std::string(17, 'a'), false, 413,
       "upload is 17 bytes, but QUORVANE_MAX_UPLOAD_BYTES allows at most 16 bytes\n"},
      // Without an announced length the limit is found while reading.
      {std::string(17, 'a'), true, 413,
       "upload exceeds QUORVANE_MAX_UPLOAD_BYTES: read more than the allowed 16 bytes\n"},
      {std::string(16, 'b'), false, 200,
       R"("size":16})"
       "\n"},
      {std::string(16, 'c'), true, 200,
       R"("size":16})"
       "\n"},
      {"", false, 200,
       R"("size":0})"
       "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.body.size()) + (c.chunked ? " chunked" : ""));
    auto r = Upload(c.body, c.chunked);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.body.ends_with(c.reply)) << r.body;
    if (c.status == 200) {
      EXPECT_THAT(itest::TextMember(r.body, "res_id"), StartsWith("res-"));
    }
  }
}

TEST_F(HostUploadTest, AFullBudgetOfReservedUploadsRefusesMore) {
  // Two 16-byte uploads, each held by a running preview, fill the 32-byte budget.
  for (int i = 0; i < 2; ++i) {
    auto up = Upload(R"({"n":)" + std::string(10, '1') + "}", false);
    ASSERT_EQ(up.status, 200) << up.body;
    ASSERT_EQ(Load(up, "json_driver"), 200);
  }
  auto r = Upload("x", false);
  EXPECT_EQ(r.status, 507);
  EXPECT_EQ(r.body,
            "cannot retain upload: upload needs 1 bytes with 32 bytes already retained, but "
            "QUORVANE_MAX_RETAINED_UPLOAD_BYTES allows at most 32 bytes and every retained upload "
            "is in use\n");
  EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
}

TEST_F(HostUploadTest, UnreservedUploadsMakeRoomForNewOnes) {
  auto first = Upload(std::string(16, 'a'), false);
  auto second = Upload(std::string(16, 'b'), false);
  auto third = Upload(std::string(16, 'c'), false);
  ASSERT_EQ(third.status, 200) << third.body;
  // The least recently used upload made room; the newer ones stay loadable.
  EXPECT_EQ(Load(first, "text_driver"), 404);
  EXPECT_EQ(Load(second, "text_driver"), 200);
  EXPECT_EQ(Load(third, "text_driver"), 200);
}

// A chunked body holds room only for what has come: one that exactly fills
// what reserved uploads leave is stored, one byte more is refused.
TEST_F(HostUploadTest, AChunkedUploadThatExactlyFitsIsStored) {
  for (const int n : {14, 10}) {  // 24 of the 32 bytes held by running previews
    auto up = Upload("[" + std::string(n - 2, '1') + "]", false);
    ASSERT_EQ(up.status, 200) << up.body;
    ASSERT_EQ(Load(up, "json_driver"), 200);
  }
  auto fits = Upload(std::string(8, 'f'), true);
  EXPECT_EQ(fits.status, 200) << fits.body;
  EXPECT_TRUE(fits.body.ends_with(R"("size":8})"
                                  "\n"))
      << fits.body;
  auto over = Upload(std::string(9, 'o'), true);
  EXPECT_EQ(over.status, 507);
  EXPECT_THAT(over.body, StartsWith("cannot retain upload: upload needs "));
  EXPECT_THAT(over.body,
              ::testing::HasSubstr(" bytes with 32 bytes already retained, but "
                                   "QUORVANE_MAX_RETAINED_UPLOAD_BYTES allows at most 32 bytes"));
}

// Sends an upload's head announcing `announced` bytes and waits until the host
// asks for the body, which it does only once it has taken the upload in; then
// sends `sent` bytes of it and goes away.
void AbandonUpload(const std::string& base, const std::string& token, size_t announced,
                   size_t sent) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket sock(io);
  const std::string port = base.substr(base.rfind(':') + 1);
  asio::connect(sock, asio::ip::tcp::resolver(io).resolve("127.0.0.1", port));
  asio::write(sock, asio::buffer("POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                 "\r\nAuthorization: Bearer " + token + "\r\nContent-Length: " +
                                 std::to_string(announced) + "\r\nExpect: 100-continue\r\n\r\n"));
  std::string reply;
  char buf[256];
  while (reply.find("\r\n\r\n") == std::string::npos) {
    boost::system::error_code ec;
    const size_t n = sock.read_some(asio::buffer(buf), ec);
    if (ec) break;
    reply.append(buf, n);
  }
  ASSERT_TRUE(reply.starts_with("HTTP/1.1 100 ")) << reply;
  asio::write(sock, asio::buffer(std::string(sent, 'h')));
}

// Stored uploads are evicted for a new one only once it is stored: one that
// fails, whatever the way, leaves them all.
TEST_F(HostUploadTest, AFailedUploadLeavesEveryStoredUpload) {
  auto first = Upload(std::string(16, 'a'), false);
  auto second = Upload(std::string(16, 'b'), false);
  ASSERT_EQ(second.status, 200) << second.body;

  AbandonUpload(url_, host_->Token(), 16, 8);
  EXPECT_EQ(Upload(std::string(17, 'c'), true).status, 413);
  EXPECT_EQ(Load(first, "text_driver"), 200);
  EXPECT_EQ(Load(second, "text_driver"), 200);
}

}  // namespace
