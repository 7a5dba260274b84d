// A row's download as the HTTP route drives it, over the scripted drivers: its
// windows stay on one instance and one version, a reply that ignores the
// windows is left unread when the client goes, and a failure on the
// download's own task ends only that download.
#include "host/row_download.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <string_view>

#include "host/store.h"
#include "host/store_test_support.h"
#include "util/process.h"

namespace host {
namespace {

using namespace std::chrono_literals;

// The bytes the "ranged" driver serves for its row.
std::string RangedBytes(size_t n) {
  std::string s;
  while (s.size() < n) s += "0123456789abcdef\n";
  s.resize(n);
  return s;
}

class RowDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    process::IgnoreSigpipe();
    unsetenv("FAKE_GATE");
    setenv("FAKE_LOG", log_.c_str(), 1);
    store_ = NewStore(FakeLaunch(clock_));
  }
  void TearDown() override {
    store_->stopDrivers();
    ::unlink(log_.c_str());
    for (const char* v : {"FAKE_ROOT", "FAKE_VERSION", "FAKE_LOG"}) unsetenv(v);
  }
  // The mode's row of that name, or its first.
  ChildHandle Row(const char* mode, std::string_view name = {}) {
    setenv("FAKE_ROOT", mode, 1);
    auto rows = store_->loadRootDriver();
    EXPECT_TRUE(rows.ok() && !rows->empty()) << rows.text();
    if (!rows.ok()) return ChildHandle{};
    for (const Resource& r : *rows) {
      if (name.empty() || r.name == name) return *store_->getHandle(r.handle);
    }
    ADD_FAILURE() << "no row " << name;
    return ChildHandle{};
  }
  // The whole download as the route sends it, or its error.
  static util::Result<std::string> ReadAll(RowDownload& d) {
    std::string out(d.takeFirst().view());
    if (d.complete()) return out;
    for (;;) {
      util::Result<hugepages::Bytes> piece = d.next();
      if (!piece.ok()) return piece.error();
      if (piece->empty()) return out;
      out += piece->view();
    }
  }
  std::string Requests() {
    std::ifstream in(log_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  const std::string log_ =
      ::testing::TempDir() + "row_download_requests_" + std::to_string(::getpid());
  FakeClock clock_;
  std::unique_ptr<Store> store_;
};

// Every window after the first names the version of the first; a reply of
// another version, from a driver that does not check it, ends the download.
TEST_F(RowDownloadTest, WindowsOfARowWithoutASizeStayOnTheFirstVersion) {
  struct Case {
    const char* versions;
    bool whole;
  };
  for (const Case c : {Case{"same", true}, Case{"each", false}}) {
    SCOPED_TRACE(c.versions);
    setenv("FAKE_VERSION", c.versions, 1);
    const ChildHandle h = Row("ranged");
    auto d = RowDownload::open(*store_, h, 0, -1);
    ASSERT_TRUE(d.ok()) << d.text();
    EXPECT_FALSE((*d)->length().has_value());
    util::Result<std::string> got = ReadAll(**d);
    if (c.whole) {
      ASSERT_TRUE(got.ok()) << got.text();
      EXPECT_TRUE(*got == RangedBytes(5 << 20)) << "got " << got->size() << " bytes";
      // 64 KiB, then 2 MiB windows until a short one, the later ones
      // naming the first reply's version.
      EXPECT_EQ(Requests(),
                R"({"cmd":"range","offset":0,"length":65536,"child":"x"}
{"cmd":"range","offset":65536,"length":2097152,"child":"x","version":"v1"}
{"cmd":"range","offset":2162688,"length":2097152,"child":"x","version":"v1"}
{"cmd":"range","offset":4259840,"length":2097152,"child":"x","version":"v1"}
)");
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_NE(got.text().find("expected the version v1 the download began with, got v2"),
                std::string::npos)
          << got.text();
    }
    d->reset();
    ::unlink(log_.c_str());
  }
}

// Replaced under the same name, the instance of the first window is still the
// one asked: its stop ends the download rather than switch it to the new one.
TEST_F(RowDownloadTest, AReplacedInstanceEndsTheDownloadsItServed) {
  const ChildHandle h = Row("ranged");
  auto d = RowDownload::open(*store_, h, 0, -1);
  ASSERT_TRUE(d.ok()) << d.text();
  (void)(*d)->takeFirst();
  ASSERT_TRUE(store_->loadRootDriver().ok());  // a new "root_driver" serving the same row
  util::Result<std::string> rest = ReadAll(**d);
  // What the read-ahead held may still come, never the new instance's bytes:
  // the former is found stopped, or stops in the middle of a window.
  ASSERT_FALSE(rest.ok()) << "ended whole after " << rest->size() << " more bytes";
  EXPECT_EQ(rest.text().rfind("cannot serve range for handle " + h.hid + " child x", 0), 0u)
      << rest.text();
}

// A driver that sends more than asked is read as one reply; stopped before its
// end, the download leaves the rest unread and the instance, out of step, is
// stopped rather than drained. The reply is longer than the read-ahead, so its
// end is never read however fast the task runs.
TEST_F(RowDownloadTest, AReplyThatIgnoresTheWindowsIsLeftUnreadOnStop) {
  const ChildHandle h = Row("long_reply", "longer");
  const std::shared_ptr<driverProc> proc = store_->getDriver(h.driverName);
  auto d = RowDownload::open(*store_, h, 0, -1);
  ASSERT_TRUE(d.ok()) << d.text();
  ASSERT_FALSE((*d)->complete());
  (*d)->stop();
  EXPECT_TRUE(proc->stopped());
  EXPECT_EQ(store_->getDriver(h.driverName), nullptr);
}

// Memory that runs out on the download's own task ends that download as cut
// short; the instance, in step, serves the next one whole.
TEST_F(RowDownloadTest, AFailureOnTheDownloadsTaskEndsOnlyThatDownload) {
  const ChildHandle h = Row("ranged");
  auto d = RowDownload::open(*store_, h, 0, -1);
  ASSERT_TRUE(d.ok()) << d.text();
  // The next reading of the clock is the next window's, on the task.
  clock_.onNextRead([] { throw std::bad_alloc(); });
  util::Result<std::string> cut = ReadAll(**d);
  ASSERT_FALSE(cut.ok());
  EXPECT_NE(cut.text().find("out of memory"), std::string::npos) << cut.text();

  auto again = RowDownload::open(*store_, h, 0, -1);
  ASSERT_TRUE(again.ok()) << again.text();
  util::Result<std::string> whole = ReadAll(**again);
  ASSERT_TRUE(whole.ok()) << whole.text();
  EXPECT_EQ(whole->size(), size_t{5} << 20);
}

}  // namespace
}  // namespace host
