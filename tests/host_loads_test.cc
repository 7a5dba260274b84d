// Opening nodes through the real host while other things go on: loads are
// answered beside a download whose client has stopped reading, opens of one
// folder at once all answer its rows, a driver killed from outside is noticed
// at its next request, and the page's handles of the root rows outlive the
// root folder going away and coming back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/api_json.h"
#include "tests/support/driver_process.h"
#include "tests/support/host_process.h"
#include "tests/support/http_client.h"
#include "tests/support/proc_stat.h"
#include "tests/support/wait.h"

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// The pipes the process holds open: two per running driver, and its log.
int OpenPipes(pid_t pid) {
  int n = 0;
  std::error_code ec;
  for (const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code linkError;
    if (std::filesystem::read_symlink(e.path(), linkError).string().starts_with("pipe:")) ++n;
  }
  return n;
}

class HostLoadsTest : public ::testing::Test {
 protected:
  void StartHost(int rows) {
    itest::HostOptions opt;
    opt.env["QUORVANE_KUBECTL"] = "quorvane-test-no-kubectl";
    host_ = std::make_unique<itest::HostProcess>(std::vector<std::string>{root_}, opt);
    auto url = host_->WaitForURL();
    ASSERT_TRUE(url.ok()) << url.text();
    url_ = *url;
    port_ = url_.substr(url_.rfind(':') + 1);
    ASSERT_TRUE(
        host_->WaitForLog("Auto-loaded root driver with resources: " + std::to_string(rows)))
        << host_->Log();
  }

  std::optional<std::vector<itest::ApiRow>> RootRows() {
    auto list = itest::HttpGet(url_, "/api/list");
    EXPECT_TRUE(list.ok()) << list.text();
    return list.ok() ? itest::RowsOf(list->body) : std::nullopt;
  }
  itest::ApiRow RootRow(std::string_view name) { return itest::RowNamed(RootRows(), name); }

  itest::HttpReply AutoLoad(const std::string& handle, std::string_view kind) {
    auto r =
        itest::HttpPost(url_, "/api/autoLoad",
                        R"({"handle":")" + handle + R"(","kind":")" + std::string(kind) + R"("})");
    EXPECT_TRUE(r.ok()) << r.text();
    return r.ok() ? *r : itest::HttpReply{};
  }

  // A request as raw bytes with the token, for a reply that may not come.
  std::string RawApiRequest(std::string_view method, const std::string& target,
                            const std::string& body = "") {
    return std::string(method) + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + port_ +
           "\r\nAuthorization: Bearer " + host_->Token() +
           "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
  }
  std::string AutoLoadRequest(const std::string& handle, std::string_view kind) {
    return RawApiRequest("POST", "/api/autoLoad",
                         R"({"handle":")" + handle + R"(","kind":")" + std::string(kind) + R"("})");
  }
  std::string DataRequest(const std::string& handle) {
    return RawApiRequest("GET", "/api/data?handle=" + handle);
  }

  itest::HttpReply Data(const std::string& handle) {
    auto r = itest::HttpGet(url_, "/api/data?handle=" + handle);
    EXPECT_TRUE(r.ok()) << r.text();
    return r.ok() ? *r : itest::HttpReply{};
  }

  itest::TempDir dir_;
  std::string root_ = dir_.Mkdir("root");
  std::unique_ptr<itest::HostProcess> host_;
  std::string url_, port_;
};

// Whether the host still has the connection open: it has sent no end and no reset.
bool HostKeepsOpen(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
         info.tcpi_state == TCP_ESTABLISHED;
}

// A file listed at a size past the whole in-flight budget (at most 1 GiB) is
// admitted as a load of all of it; it holds a few lines once it is opened, so
// that the load itself is quick. A small folder is opened right after it. A
// download whose client has stopped reading delays neither, and the large load
// does not delay the small one: both are answered while the download is still
// under way, its client reading nothing more.
TEST_F(HostLoadsTest, ALoadOfTheWholeBudgetAndASmallOneAfterItDoNotWaitForAStalledDownload) {
  dir_.Write("root/stream.bin", std::string(16 << 20, 's'));
  const std::string whole = dir_.Write("root/whole.txt", "");
  std::filesystem::resize_file(whole, (uint64_t{1} << 30) + 1);
  dir_.Write("root/dir/a.txt", "a");
  StartHost(3);
  const std::string wholeRow = RootRow("whole.txt").handle;
  const std::string dirRow = RootRow("dir").handle;
  const std::string streamRow = RootRow("stream.bin").handle;
  ASSERT_FALSE(wholeRow.empty() || dirRow.empty() || streamRow.empty());
  std::filesystem::resize_file(whole, 0);
  dir_.Write("root/whole.txt", "one\ntwo\nthree\n");

  // Each alone first.
  EXPECT_EQ(AutoLoad(wholeRow, "text").status, 200);
  EXPECT_EQ(AutoLoad(dirRow, "directory").status, 200);

  const int stalled = itest::ConnectLoopback(port_, 64 << 10);
  ASSERT_GE(stalled, 0);
  const std::string download = "GET /api/data?handle=" + streamRow +
                               " HTTP/1.1\r\nHost: 127.0.0.1:" + port_ +
                               "\r\nAuthorization: Bearer " + host_->Token() + "\r\n\r\n";
  ASSERT_EQ(::send(stalled, download.data(), download.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(download.size()));
  char first[4096];
  ASSERT_GT(::recv(stalled, first, sizeof first, 0), 0) << "the download did not start";
  std::this_thread::sleep_for(300ms);  // the host now waits for this client

  // A load that waited for the download would be answered only once the
  // host gave up on its client, which the check below then sees.
  auto wholeLoad = std::async(std::launch::async, [&] {
    return itest::RawRequest(port_, AutoLoadRequest(wholeRow, "text"), itest::kEventDeadline);
  });
  std::this_thread::sleep_for(20ms);
  auto smallLoad = std::async(std::launch::async, [&] {
    return itest::RawRequest(port_, AutoLoadRequest(dirRow, "directory"), itest::kEventDeadline);
  });
  const itest::RawReply wholeReply = wholeLoad.get();
  const itest::RawReply smallReply = smallLoad.get();
  EXPECT_TRUE(HostKeepsOpen(stalled)) << "the download ended before the loads were answered";
  ::close(stalled);

  EXPECT_THAT(wholeReply.text, StartsWith("HTTP/1.1 200 "));
  EXPECT_THAT(smallReply.text, StartsWith("HTTP/1.1 200 "));
}

// A driver that stops taking its document midway holds only its own load: the
// document passes from its folder's driver a window at a time, so a download
// and the open of a sibling folder from that same driver are answered while
// the load waits, and the load completes once its driver reads again.
TEST_F(HostLoadsTest, ADriverThatStopsTakingItsDocumentHoldsNoOtherRequestOfItsFolder) {
  // One member: its listing is small, and the driver parses it quickly.
  dir_.Write("root/big.json", R"({"a":{"s":")" + std::string(64 << 20, 'x') + R"("}})");
  dir_.Write("root/dir/a.txt", "a");
  dir_.Write("root/small.txt", "small!");
  StartHost(3);
  const std::string bigRow = RootRow("big.json").handle;
  const std::string dirRow = RootRow("dir").handle;
  const std::string smallRow = RootRow("small.txt").handle;
  ASSERT_FALSE(bigRow.empty() || dirRow.empty() || smallRow.empty());

  auto bigLoad = std::async(std::launch::async, [&] {
    return itest::RawRequest(port_, AutoLoadRequest(bigRow, "json"), 3 * itest::kEventDeadline);
  });
  // Looked for without pauses: the document passes in a fraction of a second.
  pid_t child = -1;
  const auto giveUp = std::chrono::steady_clock::now() + itest::kEventDeadline;
  while (child < 0 && std::chrono::steady_clock::now() < giveUp) {
    const std::vector<pid_t> found = itest::ChildrenRunning(host_->pid(), "json_driver");
    if (!found.empty()) child = found[0];
  }
  ASSERT_GT(child, 0) << "the JSON driver did not start";
  // However the test ends, the driver runs on, to be stopped with the host.
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{child};
  // Stopped, and let go a moment at a time, until it is stopped with part of
  // its document waiting in its input.
  auto stopped = [&] {
    const auto st = itest::ReadProcStat(child);
    return st && st->state == 'T';
  };
  bool waiting = false;
  for (int i = 0; i < 10000 && !waiting; ++i) {
    ASSERT_EQ(::kill(child, SIGSTOP), 0);
    ASSERT_TRUE(itest::WaitUntil(stopped, itest::kEventDeadline, "the JSON driver to stop"));
    waiting = itest::UnreadInput(child) > 0;
    if (!waiting) {
      ::kill(child, SIGCONT);
      std::this_thread::sleep_for(1ms);
    }
  }
  ASSERT_TRUE(waiting) << "the JSON driver never had its document waiting";

  auto download = std::async(std::launch::async, [&] {
    return itest::RawRequest(port_, DataRequest(smallRow), itest::kEventDeadline);
  });
  auto sibling = std::async(std::launch::async, [&] {
    return itest::RawRequest(port_, AutoLoadRequest(dirRow, "directory"), itest::kEventDeadline);
  });
  const itest::RawReply downloaded = download.get();
  const itest::RawReply opened = sibling.get();
  EXPECT_EQ(bigLoad.wait_for(0s), std::future_status::timeout)
      << "the load ended while its driver was stopped";
  EXPECT_THAT(downloaded.text, StartsWith("HTTP/1.1 200 "));
  EXPECT_THAT(downloaded.text, EndsWith("\r\n\r\nsmall!"));
  EXPECT_THAT(opened.text, StartsWith("HTTP/1.1 200 "));
  EXPECT_THAT(opened.text, HasSubstr(R"("a.txt")"));

  ASSERT_EQ(::kill(child, SIGCONT), 0);
  EXPECT_THAT(bigLoad.get().text, StartsWith("HTTP/1.1 200 "));
}

TEST_F(HostLoadsTest, OpensOfOneFolderAtOnceAllAnswerItsRows) {
  constexpr int kRounds = 20;
  constexpr int kTogether = 5;
  dir_.Write("root/dir/a.txt", "a");
  dir_.Write("root/dir/b.txt", "b");
  StartHost(1);
  const std::string dirRow = RootRow("dir").handle;
  ASSERT_FALSE(dirRow.empty());
  for (int round = 0; round < kRounds; ++round) {
    std::latch go(kTogether);
    std::vector<std::future<itest::HttpReply>> opens;
    opens.reserve(kTogether);
    for (int i = 0; i < kTogether; ++i) {
      opens.push_back(std::async(std::launch::async, [&] {
        go.arrive_and_wait();
        return AutoLoad(dirRow, "directory");
      }));
    }
    for (auto& open : opens) {
      const itest::HttpReply r = open.get();
      EXPECT_EQ(r.status, 200) << "round " << round << ": " << r.body;
      EXPECT_FALSE(itest::RowNamed(itest::RowsOf(r.body), "b.txt").handle.empty()) << r.body;
    }
  }
}

TEST_F(HostLoadsTest, ADriverKilledFromOutsideIsNoticedAtItsNextRequest) {
  dir_.Write("root/dir/a.txt", "a's bytes");
  StartHost(1);
  const std::string dirRow = RootRow("dir").handle;
  const itest::HttpReply opened = AutoLoad(dirRow, "directory");
  ASSERT_EQ(opened.status, 200) << opened.body;
  const std::string file = itest::RowNamed(itest::RowsOf(opened.body), "a.txt").handle;
  const std::vector<pid_t> drivers = itest::ChildrenRunning(host_->pid(), "directory_driver");
  ASSERT_EQ(drivers.size(), 1u);
  const int pipes = OpenPipes(host_->pid());
  ASSERT_EQ(::kill(drivers[0], SIGKILL), 0);
  ASSERT_TRUE(itest::WaitUntil([&] { return itest::ProcessEnded(drivers[0]); },
                               itest::kEventDeadline, "the driver ended"));

  // Told by its end, not by its silence: a host that waited for it to
  // answer would say that it did not answer for its idle limit.
  const itest::HttpReply r = Data(file);
  EXPECT_EQ(r.status, 500);
  EXPECT_THAT(r.body, StartsWith("cannot serve range for handle " + file +
                                 " child a.txt: driver directory_driver_" + dirRow +
                                 " has ended, and opening its node again restarts it: "));
  // The instance is gone, with its pipes and rows.
  EXPECT_TRUE(itest::WaitUntil([&] { return OpenPipes(host_->pid()) <= pipes - 2; },
                               itest::kEventDeadline, "the driver's pipes closed"));
  EXPECT_EQ(Data(file).status, 404);

  const itest::HttpReply again = AutoLoad(dirRow, "directory");
  ASSERT_EQ(again.status, 200) << again.body;
  const itest::HttpReply bytes = Data(itest::RowNamed(itest::RowsOf(again.body), "a.txt").handle);
  EXPECT_EQ(bytes.status, 200);
  EXPECT_EQ(bytes.body, "a's bytes");
}

// The root driver starts again whenever its instance has gone; a restart that
// lists nothing, its folder being away for a moment, must not cost the page
// the handles it shows.
TEST_F(HostLoadsTest, TheRootsHandlesOutliveItsFolderGoingAwayAndBack) {
  dir_.Write("root/a.txt", "a's bytes");
  dir_.Write("root/sub/b.txt", "b");
  StartHost(2);
  const auto before = RootRows();
  ASSERT_TRUE(before.has_value());
  std::map<std::string, std::string> handles;
  for (const itest::ApiRow& row : *before) handles[row.name] = row.handle;

  auto unload = itest::HttpPost(url_, "/api/unload", R"({"session":"root_driver"})");
  ASSERT_TRUE(unload.ok()) << unload.text();
  std::filesystem::rename(root_, root_ + ".away");
  EXPECT_FALSE(RootRows().has_value()) << "listed a folder that is not there";
  std::filesystem::rename(root_ + ".away", root_);
  // Once the driver that listed nothing has ended, the next request starts another.
  ASSERT_TRUE(itest::WaitUntil([&] { return RootRows().has_value(); }, itest::kEventDeadline,
                               "the root listed its rows again"));

  const auto after = RootRows();
  ASSERT_TRUE(after.has_value());
  std::map<std::string, std::string> handlesAfter;
  for (const itest::ApiRow& row : *after) handlesAfter[row.name] = row.handle;
  EXPECT_EQ(handlesAfter, handles);
  const itest::HttpReply bytes = Data(handles["a.txt"]);
  EXPECT_EQ(bytes.status, 200);
  EXPECT_EQ(bytes.body, "a's bytes");
  EXPECT_EQ(AutoLoad(handles["sub"], "directory").status, 200);
}

}  // namespace
