// Downloads through the real host that cannot be served whole: the user must
// see a failure, never an empty or shorter file presented as complete.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/api_json.h"
#include "tests/support/driver_process.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"

namespace {

using ::testing::HasSubstr;

// Larger than one streamed piece, so that it goes out in chunks.
std::string bigContent() {
  std::string s(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return s;
}

class HostDataFailuresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.Mkdir("root");
    dir_.Write("root/empty.txt", "");
    dir_.Write("root/gone.txt", "soon removed");
    dir_.Write("root/big.bin", bigContent());
    dir_.Write("root/caf\xe9.txt", "latin-1 name");
    ASSERT_EQ(mkfifo((root_ + "/pipe").c_str(), 0644), 0);
    itest::HostOptions opt;
    opt.env["QUORVANE_KUBECTL"] = "quorvane-test-no-kubectl";
    host_ = std::make_unique<itest::HostProcess>(std::vector<std::string>{root_}, opt);
    auto url = host_->WaitForURL();
    ASSERT_TRUE(url.ok()) << url.text();
    url_ = *url;
    ASSERT_TRUE(host_->WaitForLog("Auto-loaded root driver with resources: 5")) << host_->Log();
  }

  itest::ApiRow RootRow(std::string_view name) {
    auto list = itest::HttpGet(url_, "/api/list");
    EXPECT_TRUE(list.ok()) << list.text();
    return list.ok() ? itest::RowNamed(itest::RowsOf(list->body), name) : itest::ApiRow{};
  }
  itest::HttpReply Download(const itest::ApiRow& row) {
    auto r = itest::HttpGet(url_, "/api/data?handle=" + row.handle + "&offset=0&length=-1");
    EXPECT_TRUE(r.ok()) << r.text();
    return r.ok() ? *r : itest::HttpReply{};
  }

  itest::TempDir dir_;
  std::string root_;
  std::unique_ptr<itest::HostProcess> host_;
  std::string url_;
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
  EXPECT_TRUE(r.body == bigContent()) << "got " << r.body.size() << " bytes";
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

}  // namespace
