#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "host/dispatch.h"
#include "host/store.h"
#include "host/store_test_support.h"
#include "tests/support/proc_stat.h"
#include "tests/support/wait.h"
#include "util/process.h"

namespace host {
namespace {

using namespace std::chrono_literals;

// Children of this process still in the process table, zombies included.
int ChildCount() {
  int n = 0;
  const std::string parent = fmt::format("{} ", getpid());
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string line = itest::ReadProcText(e.path() / "stat");
    if (line.empty()) continue;
    // "pid (comm) S ppid ...": the parent's pid follows the state letter.
    const size_t close = line.rfind(')');
    if (close != std::string::npos && line.compare(close + 4, parent.size(), parent) == 0) ++n;
  }
  return n;
}

class LoadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    process::IgnoreSigpipe();
    unsetenv("FAKE_GATE");  // a gate left by another suite would hold the fake drivers
    store_ = NewStoreWithUploadLimits(1000, 1000, 60s, FakeLaunch(clock_));
  }
  void TearDown() override {
    store_->stopDrivers();
    unsetenv("FAKE_ROOT");
  }
  std::vector<Resource> LoadRoot(const char* mode) {
    setenv("FAKE_ROOT", mode, 1);
    auto rows = store_->loadRootDriver();
    EXPECT_TRUE(rows.ok()) << rows.text();
    return rows.ok() ? *rows : std::vector<Resource>{};
  }
  ChildHandle Handle(const Resource& row) { return *store_->getHandle(row.handle); }

  FakeClock clock_;
  std::unique_ptr<Store> store_;
};

TEST_F(LoadingTest, RootListingWithoutRowsIsReportedAbsent) {
  EXPECT_EQ(store_->rootResources(), nullptr);
  for (const char* mode : {"empty", "empty_list"}) {
    EXPECT_TRUE(LoadRoot(mode).empty());
    EXPECT_EQ(store_->rootResources(), nullptr) << mode;
  }
  std::vector<Resource> rows = LoadRoot("error_row");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].kind, "error");
  ASSERT_NE(store_->rootResources(), nullptr);
  EXPECT_EQ(*store_->rootResources(), rows);
  EXPECT_TRUE(store_->getHandle(rows[0].handle).has_value());
}

TEST_F(LoadingTest, RootGetsTheRootDirectoryAndItsRequestsGetNoBytes) {
  store_->rootDirectory = "/some/dir";
  EXPECT_EQ(LoadRoot("args")[0].name, "root_driver /some/dir");
  EXPECT_EQ(LoadRoot("root_asks")[0].name, "[]");
  store_->rootDirectory.clear();
  EXPECT_EQ(LoadRoot("args")[0].name, "root_driver");
}

TEST_F(LoadingTest, ListingGetsHandlesAndASecondLoadReplacesThem) {
  std::vector<Resource> first = LoadRoot("rows");
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0], (Resource{"a.txt", "text", 3, first[0].handle}));
  EXPECT_NE(first[0].handle, "bogus");
  EXPECT_NE(first[0].handle, first[1].handle);
  ChildHandle h = Handle(first[1]);
  EXPECT_EQ(h.childName, "a.txt");
  EXPECT_EQ(h.kind, "file");
  EXPECT_EQ(h.size, -1);
  EXPECT_EQ(h.driverName, "root_driver");

  std::vector<Resource> second = LoadRoot("rows");
  ASSERT_EQ(second.size(), 3u);
  EXPECT_NE(second[0].handle, first[0].handle);
  EXPECT_FALSE(store_->getHandle(first[0].handle).has_value());
  EXPECT_EQ(*store_->rootResources(), second);
}

// Rows get consecutive ids; only the exact texts of those ids resolve, and
// they stop resolving once their instance is stopped.
TEST_F(LoadingTest, HandleIdsAreExactAndLiveWithTheirInstance) {
  std::vector<Resource> rows = LoadRoot("rows");
  ASSERT_EQ(rows.size(), 3u);
  const int64_t first = std::stoll(rows[0].handle.substr(4));
  for (size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(rows[i].handle, fmt::format("hdl-{}", first + i));
  for (const std::string& hid : {fmt::format("hdl-0{}", first), fmt::format("hdl-{}", first + 3),
                                 fmt::format("hdl-{}", first - 1), fmt::format("hdl-+{}", first),
                                 fmt::format("HDL-{}", first), fmt::format("hdl-{} ", first),
                                 std::string("hdl-"), std::string("hdl-99999999999999999999")}) {
    EXPECT_FALSE(store_->getHandle(hid).has_value()) << hid;
  }
  // A handle added by hand under a listed id stands in for that row.
  store_->addHandle({rows[2].handle, "other", 1, "text", "elsewhere"});
  EXPECT_EQ(Handle(rows[2]).childName, "other");
  EXPECT_EQ(Handle(rows[1]).childName, "a.txt");
  EXPECT_TRUE(store_->stopDriver("root_driver"));
  EXPECT_FALSE(store_->getHandle(rows[0].handle).has_value());
  EXPECT_TRUE(store_->getHandle(rows[2].handle).has_value());
}

TEST_F(LoadingTest, ChildRangesAreForwardedToTheListingInstance) {
  std::vector<Resource> rows = LoadRoot("rows");
  // Both rows named a.txt reach the same row of the driver.
  for (int i : {0, 1}) {
    auto bytes = store_->serveChildRange(Handle(rows[i]), 9, 8);
    ASSERT_TRUE(bytes.ok()) << bytes.text();
    EXPECT_EQ(*bytes, "a.txt:9:8");
  }
  auto whole = store_->serveChildRange(Handle(rows[2]), 0, -1);
  EXPECT_EQ(*whole, "dir:0:-1");
}

TEST_F(LoadingTest, RowLoadFeedsTheChildFromItsParent) {
  std::vector<Resource> rows = LoadRoot("rows");
  ChildHandle dir = Handle(rows[2]);
  auto child = store_->loadDriverForHandle("echo_doc", dir);
  ASSERT_TRUE(child.ok()) << child.text();
  ASSERT_EQ(child->size(), 2u);
  // The child's two document requests went to the parent as requests for
  // "dir", the whole document from its first window on.
  EXPECT_EQ((*child)[0].name, "dir:0:524288");
  EXPECT_EQ((*child)[1].name, "dir:2:3");
  EXPECT_EQ(Handle((*child)[0]).driverName, "echo_doc_" + dir.hid);

  // Opening the same row again replaces the first instance and its handles.
  auto again = store_->loadDriverForHandle("echo_doc", dir);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(store_->getHandle((*child)[0].handle).has_value());
  EXPECT_TRUE(store_->getHandle((*again)[0].handle).has_value());

  // Stopping the parent leaves the child's own rows resolvable, but the row it
  // was opened on can no longer be served.
  EXPECT_TRUE(store_->stopDriver("root_driver"));
  EXPECT_TRUE(store_->getHandle((*again)[0].handle).has_value());
  auto gone = store_->serveChildRange(dir, 0, -1);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.text(), fmt::format("cannot serve range for handle {} child dir: driver "
                                     "root_driver is not running",
                                     dir.hid));
  auto reload = store_->loadDriverForHandle("echo_doc", dir);
  ASSERT_FALSE(reload.ok());
  EXPECT_EQ(reload.text(), gone.text());
}

TEST_F(LoadingTest, LoadFailuresBeforeTheListing) {
  struct Case {
    const char* driver;
    std::string error;
  } cases[] = {
      {"exit_early", "driver error: EOF"},
      {"ask_then_exit", "driver error: EOF"},
      {"cut_off", "driver error: unexpected EOF"},
      {"bad_type",
       "driver error: cannot read member \"offset\": expected a signed 64-bit integer, got number "
       "1.5"},
  };
  std::vector<Resource> rows = LoadRoot("rows");
  ChildHandle h = Handle(rows[0]);
  for (const Case& c : cases) {
    auto got = store_->loadDriverForHandle(c.driver, h);
    ASSERT_FALSE(got.ok()) << c.driver;
    EXPECT_EQ(got.text(), c.error) << c.driver;
    // A failed row load stops the child it started.
    EXPECT_EQ(store_->getDriver(std::string(c.driver) + "_" + h.hid), nullptr) << c.driver;
  }
  EXPECT_EQ(ChildCount(), 1);  // the root driver alone
  setenv("FAKE_ROOT", "exit_early", 1);
  auto root = store_->loadRootDriver();
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.text(), "driver error: EOF");
  EXPECT_EQ(*store_->rootResources(), rows);  // the former rows stay
  EXPECT_EQ(store_->getDriver("root_driver"), nullptr);
  EXPECT_EQ(ChildCount(), 0);
}

TEST_F(LoadingTest, UploadLoad) {
  auto blob = store_->putBlob("hello");
  ASSERT_TRUE(blob.ok());
  auto rows = store_->loadDriverForBlob("echo_doc", *blob);
  ASSERT_TRUE(rows.ok()) << rows.text();
  EXPECT_EQ((*rows)[0].name, "hello");
  EXPECT_EQ((*rows)[1].name, "llo");
  const std::string name = "echo_doc_" + *blob;
  EXPECT_NE(store_->getDriver(name), nullptr);
  // Reserved: it survives a sweep long after.
  clock_.advance(1000h);
  EXPECT_TRUE(store_->reapIdleBlobs(clock_.now()).empty());
  // Unloading stops it and deletes the upload.
  EXPECT_TRUE(store_->stopDriver(name));
  EXPECT_EQ(store_->blobBytes(), 0);
  EXPECT_FALSE(store_->getHandle((*rows)[0].handle).has_value());
}

TEST_F(LoadingTest, UploadLoadFailures) {
  auto unknown = store_->loadDriverForBlob("echo_doc", "res-999999");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.text(), "uploaded resource id res-999999 is unknown or has expired");
  EXPECT_TRUE(store_->snapshotDrivers().empty());

  auto blob = store_->putBlob("data");
  auto failed = store_->loadDriverForBlob("exit_early", *blob);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.text(), "driver error: EOF");
  EXPECT_EQ(store_->getDriver("exit_early_" + *blob), nullptr);
  // Kept, and no longer reserved.
  EXPECT_EQ(store_->blobBytes(), 4);
  clock_.advance(60s);
  EXPECT_EQ(store_->reapIdleBlobs(clock_.now()), std::vector<std::string>{*blob});

  Store bad(1000, 1000, 60s, DriverLaunch{"/nonexistent/quorvane", clock_.fn()});
  auto b = bad.putBlob("x");
  auto start = bad.loadDriverForBlob("text_driver", *b);
  ASSERT_FALSE(start.ok());
  EXPECT_EQ(start.text(), "start /nonexistent/quorvane: no such file or directory");
  clock_.advance(60s);
  EXPECT_EQ(bad.reapIdleBlobs(clock_.now()), std::vector<std::string>{*b});  // released
}

TEST_F(LoadingTest, ServeBlobRangeCutsViewsOfTheUpload) {
  auto blob = store_->putBlob("0123456789");
  struct Case {
    int64_t off, len;
    std::string want;
  } cases[] = {
      {0, -1, "0123456789"},       {10, -1, ""},   {-1, 5, ""},  {0, 0, ""},
      {1, INT64_MAX, "123456789"}, {3, 4, "3456"}, {8, 5, "89"}, {11, 1, ""},
      {INT64_MAX, INT64_MAX, ""},
  };
  for (const Case& c : cases) {
    BlobRange r = store_->serveBlobRange(*blob, c.off, c.len);
    EXPECT_EQ(r.bytes, c.want) << c.off << " " << c.len;
  }
  // A view, not a copy: it points into the stored bytes.
  BlobRange r = store_->serveBlobRange(*blob, 2, 2);
  EXPECT_EQ(r.bytes.data(), store_->getBlob(*blob)->data() + 2);
  // The view outlives the upload's removal from the Store.
  store_->takeDrivers();
  EXPECT_EQ(r.bytes, "23");
  EXPECT_TRUE(store_->serveBlobRange("res-999999", 0, -1).bytes.empty());
}

TEST_F(LoadingTest, RangeReplyEdgeCases) {
  struct Case {
    const char* driver;
    std::string bytes;
    std::string error;  // after "cannot serve range ... from driver ...: " when wrapped
    bool wrapped;
  } cases[] = {
      {"size0", "", "", false},  // "size" 0: no bytes, whatever "data" holds
      {"escaped", "hi", "", false},
      {"bad_b64", "", "illegal base64 data at input byte 0", false},
      {"data_number", "", "cannot read member \"data\": expected a string, got number 5", true},
      // A driver that cannot read the row says why; no empty success.
      {"failing", "", "open x: permission denied", false},
  };
  for (const Case& c : cases) {
    auto blob = store_->putBlob("x");
    auto rows = store_->loadDriverForBlob(c.driver, *blob);
    ASSERT_TRUE(rows.ok()) << rows.text();
    ChildHandle h = Handle((*rows)[0]);
    auto got = store_->serveChildRange(h, 0, -1);
    std::string want = c.error;
    if (c.wrapped) {
      want = fmt::format("cannot serve range for handle {} child x from driver {}: {}", h.hid,
                         h.driverName, c.error);
    }
    EXPECT_EQ(got.ok() ? "" : got.text(), want) << c.driver;
    if (got.ok()) {
      EXPECT_EQ(*got, c.bytes) << c.driver;
    }
  }

  auto blob = store_->putBlob("x");
  auto rows = store_->loadDriverForBlob("list_then_exit", *blob);
  ASSERT_TRUE(rows.ok());
  ChildHandle ended = Handle((*rows)[0]);
  auto exchange = store_->serveChildRange(ended, 0, -1);
  ASSERT_FALSE(exchange.ok());
  // An ended driver serves nothing more: its instance goes, and its rows with it.
  const std::string prefix = fmt::format(
      "cannot serve range for handle {} child gone: driver {} has ended, and opening "
      "its node again restarts it: ",
      ended.hid, ended.driverName);
  EXPECT_EQ(exchange.text().substr(0, prefix.size()), prefix);
  EXPECT_EQ(store_->getDriver(ended.driverName), nullptr);
  EXPECT_EQ(store_->getHandle(ended.hid), std::nullopt);
}

// A row the parent cannot serve fails the child's load with the parent's reason.
TEST_F(LoadingTest, ARowLoadFailsWithTheParentsRangeError) {
  auto blob = store_->putBlob("x");
  auto rows = store_->loadDriverForBlob("failing", *blob);
  ASSERT_TRUE(rows.ok()) << rows.text();
  ChildHandle x = Handle((*rows)[0]);
  auto child = store_->loadDriverForHandle("echo_doc", x);
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.text(), "open x: permission denied");
  EXPECT_EQ(store_->getDriver("echo_doc_" + x.hid), nullptr);
}

// A long document passes from parent to child in pieces; a parent's reply that
// fails midway fails the child's load instead of handing it a shorter document.
TEST_F(LoadingTest, LongDocumentsAreForwardedWholeOrNotAtAll) {
  std::vector<Resource> rows = LoadRoot("long_reply");
  auto whole = store_->loadDriverForHandle("doc_size", Handle(rows[0]));
  ASSERT_TRUE(whole.ok()) << whole.text();
  EXPECT_EQ((*whole)[0].name, "600000");

  auto bad = store_->loadDriverForHandle("doc_size", Handle(rows[2]));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.text(), "illegal base64 data at input byte 800000");
  EXPECT_EQ(store_->getDriver("doc_size_" + rows[2].handle), nullptr);

  auto cut = store_->loadDriverForHandle("doc_size", Handle(rows[1]));
  ASSERT_FALSE(cut.ok());
  // The parent ended midway.
  EXPECT_EQ(cut.text(), fmt::format("cannot serve range for handle {} child cut: driver "
                                    "root_driver has ended, and opening its node again restarts "
                                    "it: unexpected EOF",
                                    rows[1].handle));
}

// A document read in windows is of one version of its row, whole at the length
// that version was announced with, or the load fails: never two versions
// spliced, nor a document cut short taken as whole.
TEST_F(LoadingTest, ADocumentIsOneWholeVersionOfItsRowOrTheLoadFails) {
  struct Case {
    const char* what;
    const char* versions;  // FAKE_VERSION
    const char* total;     // FAKE_TOTAL, the length announced with each window
    std::string want;      // the child's listing, or the load's error
  };
  const Case cases[] = {
      {"one version", "", "", "2200000"},
      {"one version, its length announced", "", "2200000", "2200000"},
      {"a new version each window", "each", "",
       "cannot serve range for handle {} child x from driver root_driver: expected the version v1 "
       "the load began with, got v2"},
      {"a version announced longer than it serves", "", "3000000",
       "cannot serve range for handle {} child x from driver root_driver: expected the 3000000 "
       "bytes its version has, got 2200000"},
  };
  setenv("FAKE_BYTES", "2200000", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setenv("FAKE_VERSION", c.versions, 1);
    setenv("FAKE_TOTAL", c.total, 1);
    const ChildHandle x = Handle(LoadRoot("ranged").at(0));
    auto rows = store_->loadDriverForHandle("doc_size", x);
    EXPECT_EQ(rows.ok() ? rows->at(0).name : rows.text(), fmt::format(fmt::runtime(c.want), x.hid));
  }
  for (const char* v : {"FAKE_BYTES", "FAKE_VERSION", "FAKE_TOTAL"}) unsetenv(v);
}

// A child that has taken part of its document and reads no further holds only
// its own load: the parent's document passes a window at a time, so a range
// and another load from the same parent are answered while that load waits.
// It then completes once the child reads again, or fails when the child stays
// silent for the limit; the parent, in step, serves on.
TEST_F(LoadingTest, AChildThatStopsReadingItsDocumentHoldsNoOtherRequestOfItsParent) {
  const std::string gate = fmt::format("{}loading-test-{}-stall", ::testing::TempDir(), getpid());
  const std::string took = gate + ".took";
  setenv("FAKE_GATE", gate.c_str(), 1);
  setenv("FAKE_BYTES", "2200000", 1);
  struct Case {
    const char* name;
    bool readsAgain;
  };
  for (const Case c : {Case{"reads again", true}, Case{"stays silent", false}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(gate);
    std::filesystem::remove(took);
    // Only the child's own limit ends a stall: long when it reads again.
    DriverLaunch launch = QuickLaunch(clock_);
    if (c.readsAgain) launch.idleLimit = 1h;
    store_->stopDrivers();
    store_ = NewStoreWithUploadLimits(1000, 1000, 60s, launch);
    const ChildHandle x = Handle(LoadRoot("ranged").at(0));  // served by range, in 3 windows
    auto stalled =
        std::async(std::launch::async, [&] { return store_->loadDriverForHandle("nibble", x); });
    ASSERT_TRUE(itest::WaitUntil(
        [&] {
          std::shared_ptr<driverProc> child = store_->getDriver("nibble_" + x.hid);
          return std::filesystem::exists(took) && child && itest::UnreadInput(child->pid()) > 0;
        },
        itest::kEventDeadline, "the child to take part of its document and read no further"));
    if (c.readsAgain) {
      auto range = std::async(std::launch::async, [&] { return store_->serveChildRange(x, 5, 9); });
      auto other = std::async(std::launch::async,
                              [&] { return store_->loadDriverForHandle("doc_size", x); });
      const bool answered = range.wait_for(itest::kEventDeadline) == std::future_status::ready &&
                            other.wait_for(itest::kEventDeadline) == std::future_status::ready;
      EXPECT_TRUE(answered) << "the parent's other requests waited for the stalled load";
      EXPECT_EQ(stalled.wait_for(0s), std::future_status::timeout) << "the load did not wait";
      std::ofstream(gate).close();
      if (answered) {
        util::Result<std::string> bytes = range.get();
        EXPECT_EQ(bytes.ok() ? *bytes : bytes.text(), "56789abcd");
        auto rows = other.get();
        ASSERT_TRUE(rows.ok()) << rows.text();
        EXPECT_EQ(rows->at(0).name, "2200000");
      }
      auto rows = stalled.get();
      ASSERT_TRUE(rows.ok()) << rows.text();
      EXPECT_EQ(rows->at(0).name, "2200000");
    } else {
      auto failed = stalled.get();
      EXPECT_EQ(failed.ok() ? "listed" : failed.text(), "the driver did not answer for 2s");
      EXPECT_EQ(store_->getDriver("nibble_" + x.hid), nullptr);
      util::Result<std::string> bytes = store_->serveChildRange(x, 5, 9);
      EXPECT_EQ(bytes.ok() ? *bytes : bytes.text(), "56789abcd");
    }
  }
  unsetenv("FAKE_GATE");
  unsetenv("FAKE_BYTES");
  std::filesystem::remove(gate);
  std::filesystem::remove(took);
}

// A driver stopped by a signal holds no request for longer than the idle
// limit, is then stopped, and an unload while a request waits ends it too.
TEST_F(LoadingTest, ASilentDriverIsStoppedAfterTheIdleLimit) {
  store_ = NewStoreWithUploadLimits(1000, 1000, 60s, QuickLaunch(clock_));
  std::vector<Resource> rows = LoadRoot("rows");
  std::shared_ptr<driverProc> root = store_->getDriver("root_driver");
  ASSERT_EQ(kill(root->pid(), SIGSTOP), 0);
  auto got = store_->serveChildRange(Handle(rows[0]), 0, -1);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.text(), fmt::format("cannot serve range for handle {} child a.txt from driver "
                                    "root_driver: the driver did not answer for 2s",
                                    rows[0].handle));
  EXPECT_EQ(store_->getDriver("root_driver"), nullptr);
  EXPECT_TRUE(root->ended());

  // With a limit this long only the unload can end the request.
  DriverLaunch patient = QuickLaunch(clock_);
  patient.idleLimit = 1h;
  store_->stopDrivers();
  store_ = NewStoreWithUploadLimits(1000, 1000, 60s, patient);
  LoadRoot("rows");
  root = store_->getDriver("root_driver");
  ASSERT_EQ(kill(root->pid(), SIGSTOP), 0);
  auto handle = *store_->getHandle(store_->rootResources()->at(0).handle);
  std::thread request(
      [&] { (void)store_->serveChildRange(handle, 0, -1); });  // fails: its driver is stopped
  EXPECT_TRUE(itest::WaitUntil([&] { return itest::UnreadInput(root->pid()) > 0; },
                               itest::kEventDeadline,
                               "the request to reach the stopped driver's input"));
  auto unload = std::async(std::launch::async, [&] { return store_->stopDriver("root_driver"); });
  if (unload.wait_for(itest::kEventDeadline) != std::future_status::ready) {
    ADD_FAILURE() << "the unload waited for the request";
    kill(root->pid(), SIGKILL);
  }
  EXPECT_TRUE(unload.get());
  request.join();
  EXPECT_TRUE(root->ended());
}

// Before its listing a driver may stay silent past the limit while it, or a
// program it runs, works; one that waits on nothing is still failed, also when
// it stops in the middle of its listing.
TEST_F(LoadingTest, TheSilenceLimitSparesAListingThatIsWorking) {
  DriverLaunch launch = QuickLaunch(clock_);
  launch.idleLimit = 500ms;  // the busy listing works for several times that
  store_ = NewStoreWithUploadLimits(1000, 1000, 60s, launch);
  struct Case {
    const char* mode;
    const char* arg;
    bool listed;
  };
  const Case cases[] = {
      {"busy_listing", "", true},
      {"busy_listing", "midway", true},
      {"stuck_listing", "", false},
      {"stuck_listing", "midway", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.mode, c.arg));
    store_->rootDirectory = c.arg;
    setenv("FAKE_ROOT", c.mode, 1);
    auto rows = store_->loadRootDriver();
    if (c.listed) {
      ASSERT_TRUE(rows.ok()) << rows.text();
      EXPECT_EQ(rows->size(), 1u);
    } else {
      // Its listing comes only once its input ends, which the failed load does.
      EXPECT_EQ(rows.text(), "driver error: the driver did not answer for 500ms");
    }
  }
  store_->rootDirectory.clear();
}

// Once the root driver has ended, the next look at the root starts it again.
// The rows it lists again keep their handles, which then name the new
// instance's rows: a page showing the former rows goes on working.
TEST_F(LoadingTest, AnEndedRootIsStartedAgainKeepingTheHandlesOfItsRows) {
  store_->restartRootIfEnded();  // before any root load: nothing to restart
  EXPECT_EQ(store_->getDriver("root_driver"), nullptr);
  std::vector<Resource> first = LoadRoot("rows");
  store_->restartRootIfEnded();
  EXPECT_EQ(*store_->rootResources(), first);  // alive: left alone

  EXPECT_TRUE(store_->stopDriver("root_driver"));  // an unload
  EXPECT_FALSE(store_->getHandle(first[0].handle).has_value());
  store_->restartRootIfEnded();
  EXPECT_EQ(*store_->rootResources(), first);
  EXPECT_EQ(store_->serveChildRange(Handle(first[0]), 0, -1).value(), "a.txt:0:-1");

  // Ended by the system, and listing other rows when started again.
  std::shared_ptr<driverProc> root = store_->getDriver("root_driver");
  setenv("FAKE_ROOT", "rows_again", 1);
  kill(root->pid(), SIGKILL);
  ASSERT_TRUE(itest::WaitUntil([&] { return root->ended(); }, itest::kEventDeadline,
                               "the killed root driver to end"));
  store_->restartRootIfEnded();
  ASSERT_NE(store_->getDriver("root_driver"), root);
  const std::vector<Resource> again = *store_->rootResources();
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[0], (Resource{"dir", "directory", 0, first[2].handle}));
  EXPECT_EQ(again[1], (Resource{"a.txt", "text", 5, first[0].handle}));
  EXPECT_EQ(again[2].name, "new");
  for (const Resource& r : first) EXPECT_NE(again[2].handle, r.handle);
  EXPECT_FALSE(store_->getHandle(first[1].handle).has_value()) << "a row not listed again";
  const ChildHandle grown = Handle(again[1]);
  EXPECT_EQ(grown.size, 5);
  EXPECT_EQ(grown.driverName, "root_driver");
  EXPECT_EQ(store_->serveChildRange(grown, 1, 2).value(), "a.txt:1:2");
  EXPECT_EQ(store_->serveChildRange(Handle(again[2]), 0, -1).value(), "new:0:-1");

  // Kept handles go with their instance, and come back with the next one.
  EXPECT_TRUE(store_->stopDriver("root_driver"));
  for (const Resource& r : again) EXPECT_FALSE(store_->getHandle(r.handle).has_value()) << r.name;
  store_->restartRootIfEnded();
  EXPECT_EQ(*store_->rootResources(), again);

  // A restart that fails leaves no rows with dead handles.
  store_->stopDriver("root_driver");
  setenv("FAKE_ROOT", "exit_early", 1);
  store_->restartRootIfEnded();
  EXPECT_EQ(store_->rootResources(), nullptr);
}

// A handle of a replaced instance names the new one too, but must not reach it
// before its listing: the request would be taken for its document, and the
// load's own reads would race the exchange's on one reader.
TEST_F(LoadingTest, AnInstanceBeingLoadedIsNotRunningForOldHandles) {
  std::vector<Resource> rows = LoadRoot("rows");
  ChildHandle dir = Handle(rows[2]);
  auto first = store_->loadDriverForHandle("late_doc", dir);
  ASSERT_TRUE(first.ok()) << first.text();
  ChildHandle old = Handle((*first)[0]);
  std::shared_ptr<driverProc> before = store_->getDriver(old.driverName);

  // The new instance asks for its document, and so lists, only once the gate is made.
  const std::string gate = fmt::format("{}loading-test-{}-gate", ::testing::TempDir(), getpid());
  std::filesystem::remove(gate);
  setenv("FAKE_GATE", gate.c_str(), 1);
  util::Result<std::vector<Resource>> again = util::Error{"not run"};
  std::thread reload([&] { again = store_->loadDriverForHandle("late_doc", dir); });
  EXPECT_TRUE(itest::WaitUntil(
      [&] {
        std::shared_ptr<driverProc> now = store_->getDriver(old.driverName);
        return now && now != before;
      },
      itest::kEventDeadline, "the new instance to be registered"));
  auto stale = store_->serveChildRange(old, 0, -1);
  std::ofstream(gate).close();
  reload.join();
  unsetenv("FAKE_GATE");
  std::filesystem::remove(gate);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.text(), fmt::format("cannot serve range for handle {} child dir:0:524288: "
                                      "driver {} is not running",
                                      old.hid, old.driverName));
  ASSERT_TRUE(again.ok()) << again.text();
  ASSERT_EQ(again->size(), 1u);
  EXPECT_EQ((*again)[0].name, "dir:0:524288");
  // Once listed, the new instance serves its rows.
  auto fresh = store_->serveChildRange(Handle((*again)[0]), 1, 2);
  ASSERT_TRUE(fresh.ok()) << fresh.text();
  EXPECT_EQ(*fresh, "dir:0:524288:1:2");
}

// Requests on an instance while it is being unloaded fail cleanly or succeed;
// nothing crashes and no descriptor is used after it was closed.
TEST_F(LoadingTest, UnloadDuringRequests) {
  std::vector<Resource> rows = LoadRoot("rows");
  ChildHandle h = Handle(rows[0]);
  std::atomic<int> served{0};
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      // Until the unload makes them fail, so that some are under way when it comes.
      const auto end = std::chrono::steady_clock::now() + itest::kEventDeadline;
      while (std::chrono::steady_clock::now() < end) {
        auto r = store_->serveChildRange(h, 0, -1);
        if (!r.ok()) return;
        EXPECT_EQ(*r, "a.txt:0:-1");
        ++served;
      }
    });
  }
  EXPECT_TRUE(itest::WaitUntil([&] { return served >= 4; }, itest::kEventDeadline,
                               "requests to be served"));
  EXPECT_TRUE(store_->stopDriver("root_driver"));
  for (auto& t : threads) t.join();
  EXPECT_FALSE(store_->serveChildRange(h, 0, -1).ok());
}

// The real executable: the root driver on a directory, the directory driver on
// one of its rows, and the bytes of a file row.
TEST(LoadingRealDrivers, RootDirectoryAndFileBytes) {
  process::IgnoreSigpipe();
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / fmt::format("loading-test-{}", getpid());
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "notes.txt") << "0123456789abcdefghij";
  std::ofstream(dir / "sub" / "inner.txt") << "x";

  auto store = NewStore(DriverLaunch{QUORVANE_BIN, nullptr});
  store->rootDirectory = dir.string();
  auto rows = store->loadRootDriver();
  ASSERT_TRUE(rows.ok()) << rows.text();
  const Resource* notes = nullptr;
  const Resource* sub = nullptr;
  for (const Resource& r : *rows) {
    if (r.name == "notes.txt") notes = &r;
    if (r.name == "sub") sub = &r;
  }
  ASSERT_NE(notes, nullptr);
  ASSERT_NE(sub, nullptr);
  auto bytes = store->serveChildRange(*store->getHandle(notes->handle), 9, 8);
  ASSERT_TRUE(bytes.ok()) << bytes.text();
  EXPECT_EQ(*bytes, "9abcdefg");

  auto inner =
      store->loadDriverForHandle(driverForKind(sub->kind).driver, *store->getHandle(sub->handle));
  ASSERT_TRUE(inner.ok()) << inner.text();
  ASSERT_FALSE(inner->empty());
  EXPECT_EQ((*inner)[0].name, "inner.txt");

  store->stopDrivers();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace host
