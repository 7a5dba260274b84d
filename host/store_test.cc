#include "host/store.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>

#include "host/store_test_support.h"

namespace host {
namespace {

using namespace std::chrono_literals;

int64_t IdNumber(const std::string& id) { return std::stoll(id.substr(id.find('-') + 1)); }

class StoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<Store> Make(int64_t maxUpload, int64_t maxRetained,
                              util::Duration idle = defaultUploadIdleTimeout) {
    return NewStoreWithUploadLimits(maxUpload, maxRetained, idle, FakeLaunch(clock_));
  }
  // A running instance registered under `name`; it lists nothing and waits for stdin.
  std::shared_ptr<driverProc> Register(Store& s, const std::string& name) {
    auto p = startDriver("empty", {}, FakeLaunch(clock_));
    EXPECT_TRUE(p.ok()) << p.text();
    s.addDriver(name, *p);
    return *p;
  }
  FakeClock clock_;
};

TEST_F(StoreTest, UploadLimitsEvictionAndReservation) {
  auto s = Make(4, 5);
  auto tooBig = s->putBlob("12345");
  ASSERT_FALSE(tooBig.ok());
  EXPECT_EQ(tooBig.text(),
            "upload is 5 bytes, but QUORVANE_MAX_UPLOAD_BYTES allows at most 4 bytes");

  auto first = s->putBlob("aaa");
  ASSERT_TRUE(first.ok());
  clock_.advance(1s);
  auto second = s->putBlob("bbb");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(s->getBlob(*first), nullptr);  // evicted
  EXPECT_EQ(s->blobBytes(), 3);

  ASSERT_TRUE(s->reserveBlobForDriver("csv_driver_x", *second));
  auto refused = s->putBlob("cccc");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.text(),
            "upload needs 4 bytes with 3 bytes already retained, but "
            "QUORVANE_MAX_RETAINED_UPLOAD_BYTES allows at most 5 bytes and every retained upload "
            "is in use");

  s->releaseBlobReservation("csv_driver_x");
  auto third = s->putBlob("cccc");
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(s->getBlob(*second), nullptr);
  EXPECT_EQ(s->getBlob(*third)->view(), "cccc");
  EXPECT_EQ(s->blobBytes(), 4);
  // A refused upload draws no id.
  EXPECT_EQ(IdNumber(*third), IdNumber(*second) + 1);
}

TEST_F(StoreTest, EvictionTakesTheLeastRecentlyUsedAndExactFitEvictsNothing) {
  auto s = Make(10, 10);
  auto a = s->putBlob("aaa");
  clock_.advance(1s);
  auto b = s->putBlob("bbb");
  clock_.advance(1s);
  ASSERT_NE(s->getBlob(*a), nullptr);  // a is now the more recent
  auto c = s->putBlob("cccc");         // 3+3+4 = 10: fits exactly
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(s->blobBytes(), 10);
  auto d = s->putBlob("d");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(s->getBlob(*b), nullptr);
  EXPECT_NE(s->getBlob(*a), nullptr);
  EXPECT_EQ(s->blobBytes(), 8);
  auto empty = s->putBlob("");
  EXPECT_TRUE(empty.ok());
}

TEST_F(StoreTest, IdsAreSharedByUploadsHandlesAndStores) {
  auto s = Make(10, 10);
  auto blob = s->putBlob("x");
  std::string hid = s->addHandle({"", "row", 1, "text", "root_driver"});
  EXPECT_EQ(blob->rfind("res-", 0), 0u);
  EXPECT_EQ(hid.rfind("hdl-", 0), 0u);
  EXPECT_EQ(IdNumber(hid), IdNumber(*blob) + 1);
  auto other = Make(10, 10);
  EXPECT_EQ(IdNumber(*other->putBlob("y")), IdNumber(hid) + 1);

  // An explicit id is kept and replaces a handle of that id.
  EXPECT_EQ(s->addHandle({"hdl-x", "one", 0, "", "d"}), "hdl-x");
  s->addHandle({"hdl-x", "two", 0, "", "d"});
  EXPECT_EQ(s->getHandle("hdl-x")->childName, "two");
  EXPECT_FALSE(s->getHandle("hdl-missing").has_value());
}

TEST_F(StoreTest, IdleUploadsExpire) {
  auto s = Make(100, 100, 60s);
  auto old = s->putBlob("old");
  auto reserved = s->putBlob("reserved");
  ASSERT_TRUE(s->reserveBlobForDriver("text_driver_r", *reserved));
  clock_.advance(1s);
  auto young = s->putBlob("young");
  clock_.advance(59s);
  // old: exactly 60 s idle, removed; young: 59 s, stays; reserved stays however old.
  EXPECT_EQ(s->reapIdleBlobs(clock_.now()), std::vector<std::string>{*old});
  EXPECT_NE(s->getBlob(*young), nullptr);  // and is fresh again
  clock_.advance(59s);
  EXPECT_TRUE(s->reapIdleBlobs(clock_.now()).empty());
  clock_.advance(1h);
  // The sweep also runs at the start of every upload, even a refused one.
  EXPECT_FALSE(s->putBlob(std::string(101, 'x')).ok());
  EXPECT_EQ(s->getBlob(*young), nullptr);
  EXPECT_NE(s->getBlob(*reserved), nullptr);
}

TEST_F(StoreTest, ZeroIdleTimeoutNeverExpires) {
  for (util::Duration idle : {util::Duration::zero(), util::Duration(-1s)}) {
    auto s = Make(100, 100, idle);
    auto id = s->putBlob("kept");
    clock_.advance(1000h);
    EXPECT_TRUE(s->reapIdleBlobs(clock_.now()).empty());
    EXPECT_TRUE(s->putBlob("more").ok());
    EXPECT_NE(s->getBlob(*id), nullptr);
  }
}

TEST_F(StoreTest, ReservationRules) {
  auto s = Make(100, 4, 60s);
  EXPECT_FALSE(s->reserveBlobForDriver("zip_driver_res-0", "res-0"));
  auto a = s->putBlob("aa");
  auto b = s->putBlob("bb");
  ASSERT_TRUE(s->reserveBlobForDriver("d", *a));
  ASSERT_TRUE(s->reserveBlobForDriver("d", *b));  // replaces the first reservation
  clock_.advance(60s);
  EXPECT_EQ(s->reapIdleBlobs(clock_.now()), std::vector<std::string>{*a});
  // Reserving refreshes: an upload reserved just now is not idle once released.
  ASSERT_TRUE(s->reserveBlobForDriver("d", *b));
  s->releaseBlobReservation("d");
  EXPECT_TRUE(s->reapIdleBlobs(clock_.now()).empty());
}

TEST_F(StoreTest, StoppingAnInstanceDropsItsHandlesAndReservation) {
  auto s = Make(100, 100);
  auto blob = s->putBlob("12345");
  Register(*s, "csv_driver_" + *blob);
  ASSERT_TRUE(s->reserveBlobForDriver("csv_driver_" + *blob, *blob));
  Register(*s, "json_driver_" + *blob);
  ASSERT_TRUE(s->reserveBlobForDriver("json_driver_" + *blob, *blob));
  std::string mine = s->addHandle({"", "a", 1, "text", "csv_driver_" + *blob});
  std::string theirs = s->addHandle({"", "b", 1, "text", "json_driver_" + *blob});

  // Without the retire flag the upload stays.
  EXPECT_TRUE(s->stopDriverWithBlobPolicy("csv_driver_" + *blob, false));
  EXPECT_FALSE(s->getHandle(mine).has_value());
  EXPECT_TRUE(s->getHandle(theirs).has_value());
  EXPECT_EQ(s->getDriver("csv_driver_" + *blob), nullptr);
  EXPECT_EQ(s->blobBytes(), 5);

  // With it, the upload goes even though no other instance is left to care.
  EXPECT_TRUE(s->stopDriver("json_driver_" + *blob));
  EXPECT_EQ(s->blobBytes(), 0);
  EXPECT_EQ(s->getBlob(*blob), nullptr);
  EXPECT_FALSE(s->getHandle(theirs).has_value());

  EXPECT_FALSE(s->stopDriver("json_driver_" + *blob));  // not registered: false, no change
}

TEST_F(StoreTest, RetiringDeletesAnUploadAnotherInstanceStillReserves) {
  auto s = Make(100, 100);
  auto blob = s->putBlob("abc");
  Register(*s, "one");
  Register(*s, "two");
  ASSERT_TRUE(s->reserveBlobForDriver("one", *blob));
  ASSERT_TRUE(s->reserveBlobForDriver("two", *blob));
  EXPECT_TRUE(s->stopDriver("one"));
  EXPECT_EQ(s->getBlob(*blob), nullptr);
  EXPECT_NE(s->getDriver("two"), nullptr);
  s->stopDrivers();
}

TEST_F(StoreTest, TakeDriversEmptiesEverythingButTheRootRows) {
  auto s = Make(100, 100);
  auto blob = s->putBlob("abc");
  auto proc = Register(*s, "a");
  std::string hid = s->addHandle({"", "x", 0, "", "a"});
  Store::DriverTable taken = s->takeDrivers();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken["a"], proc);
  EXPECT_EQ(s->blobBytes(), 0);
  EXPECT_EQ(s->getBlob(*blob), nullptr);
  EXPECT_FALSE(s->getHandle(hid).has_value());
  EXPECT_TRUE(s->snapshotDrivers().empty());
  for (auto& [name, p] : taken) p->stop();
}

TEST_F(StoreTest, IdleReaperSparesRootAndStopsAtTheCutOff) {
  auto s = Make(100, 100);
  Register(*s, "root_driver");
  Register(*s, "old");
  auto blob = s->putBlob("abc");
  Register(*s, "on_upload");
  ASSERT_TRUE(s->reserveBlobForDriver("on_upload", *blob));
  clock_.advance(1s);
  Register(*s, "young");
  clock_.advance(59s);
  std::vector<std::string> stopped = s->reapIdleDrivers(60s);
  std::sort(stopped.begin(), stopped.end());
  EXPECT_EQ(stopped, (std::vector<std::string>{"old", "on_upload"}));
  EXPECT_EQ(s->getBlob(*blob), nullptr);  // the reaper stops with the retire flag
  EXPECT_NE(s->getDriver("young"), nullptr);
  clock_.advance(1000h);
  EXPECT_EQ(s->reapIdleDrivers(60s), std::vector<std::string>{"young"});
  EXPECT_NE(s->getDriver("root_driver"), nullptr);
  s->stopDrivers();
}

// The sweep decides from a snapshot; an instance loaded again under the same
// name after the snapshot was taken is a different one and must survive, with
// the upload it was opened on.
TEST_F(StoreTest, IdleReaperSparesAnInstanceReplacedSinceItsSnapshot) {
  auto s = Make(100, 100);
  auto blob = s->putBlob("abc");
  const std::string name = "on_upload";
  auto stale = Register(*s, name);
  ASSERT_TRUE(s->reserveBlobForDriver(name, *blob));
  clock_.advance(2h);
  std::shared_ptr<driverProc> fresh;
  // The sweep reads the clock once, right after its snapshot.
  clock_.onNextRead([&] {
    s->stopDriverWithBlobPolicy(name, false);  // what a new load does first
    fresh = Register(*s, name);
    ASSERT_TRUE(s->reserveBlobForDriver(name, *blob));
  });
  EXPECT_TRUE(s->reapIdleDrivers(60s).empty());
  EXPECT_EQ(s->getDriver(name), fresh);
  EXPECT_FALSE(fresh->stopped());
  EXPECT_NE(s->getBlob(*blob), nullptr);
  EXPECT_TRUE(stale->stopped());
  s->stopDrivers();
}

TEST_F(StoreTest, ReplacingAnInstanceWithoutStopStillCollectsTheOldChild) {
  auto s = Make(100, 100);
  auto first = Register(*s, "a");
  pid_t pid = first->pid();
  first.reset();
  Register(*s, "a");            // the replaced record's last owner stops it, outside the lock
  EXPECT_EQ(kill(pid, 0), -1);  // collected: no such process any more
  s->stopDrivers();
}

TEST(StoreListDrivers, SixteenNamesFreshEachTime) {
  std::vector<std::string> names = Store::listDrivers();
  ASSERT_EQ(names.size(), 16u);
  EXPECT_EQ(names.front(), "root_driver");
  EXPECT_EQ(names.back(), "csv_driver");
  names[0] = "changed";
  EXPECT_EQ(Store::listDrivers()[0], "root_driver");
}

}  // namespace
}  // namespace host
