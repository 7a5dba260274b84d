// Downloads through the real host as a client sees them. One that cannot be
// served whole must show a failure, never an empty or shorter file presented
// as complete; a client that stops reading holds up no one else; a row whose
// size the listing gives goes out with that length and exactly its bytes, and
// ends incomplete when it changes size on the way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/api_json.h"
#include "tests/support/driver_process.h"
#include "tests/support/host_on_root.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/slow_client.h"

namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr size_t kMiB = size_t{1} << 20;

using itest::Pattern;
using itest::SlowClient;

using itest::HostOnRootTest;

class HostDataFailuresTest : public HostOnRootTest {
 protected:
  void SetUp() override {
    dir_.Write("root/empty.txt", "");
    dir_.Write("root/gone.txt", "soon removed");
    dir_.Write("root/big.bin", Pattern(3 * kMiB + 17));
    dir_.Write("root/caf\xe9.txt", "latin-1 name");
    ASSERT_EQ(mkfifo((root_ + "/pipe").c_str(), 0644), 0);
    StartHost(5);
  }

  itest::HttpReply Download(const itest::ApiRow& row) {
    auto r = itest::HttpGet(url_, "/api/data?handle=" + row.handle + "&offset=0&length=-1");
    EXPECT_TRUE(r.ok()) << r.text();
    return r.ok() ? *r : itest::HttpReply{};
  }
};

class HostDataStreamTest : public HostOnRootTest {
 protected:
  void SetUp() override {
    dir_.Write("root/big.bin", Pattern(64 * kMiB));
    dir_.Write("root/grows.bin", Pattern(32 * kMiB));
    dir_.Write("root/shrinks.bin", Pattern(32 * kMiB));
    dir_.Write("root/mid.bin", Pattern(3 * kMiB + 17));
    dir_.Write("root/small.txt", "hello\n");
    StartHost(5);
  }

  std::string Data(std::string_view name, const std::string& range = "") {
    const std::string handle = RootRow(name).handle;
    EXPECT_FALSE(handle.empty()) << name;
    return "/api/data?handle=" + handle + range;
  }
};

TEST_F(HostDataFailuresTest, RowsThatCannotBeServedAnswer500WithTheReason) {
  const auto pipe = RootRow("pipe");
  ASSERT_FALSE(pipe.handle.empty());
  auto r = Download(pipe);
  EXPECT_EQ(r.status, 500);
  EXPECT_THAT(r.body, HasSubstr("expected a regular file, got filesystem mode p"));

  const auto gone = RootRow("gone.txt");
  ASSERT_FALSE(gone.handle.empty());
  std::filesystem::remove(root_ + "/gone.txt");
  r = Download(gone);
  EXPECT_EQ(r.status, 500);
  EXPECT_THAT(r.body, HasSubstr("gone.txt"));

  // The failures leave the driver serving.
  r = Download(RootRow("big.bin"));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body == Pattern(3 * kMiB + 17)) << "got " << r.body.size() << " bytes";
}

TEST_F(HostDataFailuresTest, AnEmptyFileIsStillAnEmptySuccess) {
  auto r = Download(RootRow("empty.txt"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
}

TEST_F(HostDataFailuresTest, ANameThatIsNotUtf8DownloadsByTheNameTheHostReceived) {
  const auto row = RootRow("caf\xef\xbf\xbd.txt");
  ASSERT_FALSE(row.handle.empty());
  auto r = Download(row);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "latin-1 name");
}

TEST_F(HostDataStreamTest, AStalledDownloadHoldsUpNoOtherRowOfItsFolder) {
  const std::string big = Pattern(64 * kMiB);
  SlowClient stalled(url_, Data("big.bin"), host_->Token());
  EXPECT_EQ(stalled.length(), big.size()) << stalled.head();
  ASSERT_GE(stalled.Read(1000).size(), 1000u);
  std::this_thread::sleep_for(500ms);  // the host is now blocked on this client

  auto small = itest::HttpGet(url_, Data("small.txt"));
  ASSERT_TRUE(small.ok()) << small.text();
  EXPECT_EQ(small->body, "hello\n");

  // The stalled download then goes on to the last byte: had the small one
  // waited for it, it would have come only once the host gave up on this
  // client, whose reply would then end short.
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
