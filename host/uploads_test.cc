#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "host/store.h"
#include "host/store_test_support.h"
#include "tests/support/proc_stat.h"
#include "tests/support/wait.h"

namespace host {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A body as a request's reader hands it over.
hugepages::Bytes Body(std::string_view s) {
  hugepages::Bytes b;
  b.append(s);
  return b;
}

class UploadAdmissionTest : public ::testing::Test {
 protected:
  // Uploads of at most 10 bytes, 10 retained, never expiring.
  std::unique_ptr<Store> store_ =
      NewStoreWithUploadLimits(10, 10, util::Duration(0), FakeLaunch(clock_));
  FakeClock clock_;
  bool busy_ = false;
};

TEST_F(UploadAdmissionTest, UploadsBeingReadShareTheBudgetWithRetainedOnes) {
  auto first = store_->admitUpload(6, milliseconds(0), &busy_);
  ASSERT_TRUE(first.ok()) << first.text();
  auto second = store_->admitUpload(5, milliseconds(0), &busy_);
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(busy_);
  EXPECT_EQ(
      second.text(),
      "cannot accept an upload of 5 bytes now: uploads being read hold 6 bytes and retained ones 0 "
      "bytes of the "
      "10 bytes that QUORVANE_MAX_RETAINED_UPLOAD_BYTES allows; try again once they are done");
  EXPECT_TRUE(store_->admitUpload(4, milliseconds(0), &busy_).ok()) << "exactly the rest fits";

  // Stored with its admission, an upload keeps only its real size.
  auto id = store_->putBlob(Body("abc"), std::move(first).value());
  ASSERT_TRUE(id.ok()) << id.text();
  EXPECT_EQ(store_->blobBytes(), 3);
  EXPECT_TRUE(store_->admitUpload(7, milliseconds(0), &busy_).ok());
}

TEST_F(UploadAdmissionTest, AnAdmissionDroppedUnusedGivesItsRoomBack) {
  {
    auto held = store_->admitUpload(10, milliseconds(0), &busy_);
    ASSERT_TRUE(held.ok());
    EXPECT_FALSE(store_->admitUpload(1, milliseconds(0), &busy_).ok());
  }
  EXPECT_TRUE(store_->admitUpload(10, milliseconds(0), &busy_).ok());
}

// Room of unreserved uploads counts for an upload being read, but they are
// evicted only once it is stored: one that fails half-way evicted nothing.
TEST_F(UploadAdmissionTest, UnreservedUploadsAreEvictedOnlyForAStoredUpload) {
  auto old = store_->putBlob("12345678");
  ASSERT_TRUE(old.ok());
  {
    auto abandoned = store_->admitUpload(5, milliseconds(0), &busy_);
    ASSERT_TRUE(abandoned.ok()) << abandoned.text();
  }
  EXPECT_EQ(store_->blobBytes(), 8);
  auto admitted = store_->admitUpload(5, milliseconds(0), &busy_);
  ASSERT_TRUE(admitted.ok()) << admitted.text();
  EXPECT_NE(store_->getBlob(*old), nullptr) << "still there while the new one is read";
  ASSERT_TRUE(store_->putBlob(Body("12345"), std::move(admitted).value()).ok());
  EXPECT_EQ(store_->getBlob(*old), nullptr);
  EXPECT_EQ(store_->blobBytes(), 5);
}

// An upload that cannot fit beside the reserved ones is refused at once, and
// evicts nothing on its way out.
TEST_F(UploadAdmissionTest, ReservedUploadsRefuseAtOnceAndNothingIsEvictedForARefusal) {
  auto spare = store_->putBlob("123");
  auto kept = store_->putBlob("1234567");
  ASSERT_TRUE(spare.ok() && kept.ok());
  ASSERT_TRUE(store_->reserveBlobForDriver("json_driver_" + *kept, *kept));
  const auto start = std::chrono::steady_clock::now();
  auto refused = store_->admitUpload(5, std::chrono::seconds(10), &busy_);
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(busy_);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
      << "nothing to wait for";
  const std::string text =
      "upload needs 5 bytes with 10 bytes already retained, but QUORVANE_MAX_RETAINED_UPLOAD_BYTES "
      "allows at most 10 "
      "bytes and every retained upload is in use";
  EXPECT_EQ(refused.text(), text);
  auto put = store_->putBlob("12345");
  ASSERT_FALSE(put.ok());
  EXPECT_EQ(put.text(), text);
  EXPECT_NE(store_->getBlob(*spare), nullptr);
  EXPECT_EQ(store_->blobBytes(), 10);
}

// Runs `wait` on this thread and `free` on another once this one sleeps,
// which an admission or a growth does only while it waits for room; succeeds
// when `wait` came back only after `free` began.
template <class Wait, class Free>
::testing::AssertionResult WaitsForRoom(Wait wait, Free free, const char* what) {
  const pid_t waiter = gettid();
  std::atomic<bool> asking{false};
  std::atomic<bool> freeing{false};
  std::thread other([&] {
    EXPECT_TRUE(itest::WaitUntil(
        [&] {
          const auto st = itest::ReadProcStat(getpid(), waiter);
          return asking && st && st->state == 'S';
        },
        itest::kEventDeadline, what));
    freeing = true;
    free();
  });
  asking = true;
  wait();
  const bool after = freeing;
  other.join();
  if (after) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << what << ": came back before room was made";
}

// A body of unknown length holds room for what has come so far, up to an
// exact fit; more is refused at once when only reserved uploads hold it, since
// waiting would not help.
TEST_F(UploadAdmissionTest, AGrowingUploadHoldsWhatItHasReadUpToAnExactFit) {
  auto kept = store_->putBlob("123");
  ASSERT_TRUE(kept.ok());
  ASSERT_TRUE(store_->reserveBlobForDriver("json_driver_" + *kept, *kept));
  auto growing = store_->admitUpload(std::nullopt, milliseconds(0), &busy_);
  ASSERT_TRUE(growing.ok());
  ASSERT_TRUE(growing->growTo(4, milliseconds(0), &busy_).ok());
  EXPECT_EQ(growing->bytes(), 4);
  ASSERT_TRUE(growing->growTo(7, milliseconds(0), &busy_).ok()) << "exactly the rest";
  const auto start = std::chrono::steady_clock::now();
  util::Status over = growing->growTo(8, std::chrono::seconds(10), &busy_);
  ASSERT_FALSE(over.ok());
  EXPECT_FALSE(busy_);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
      << "nothing to wait for";
  EXPECT_EQ(over.error().text,
            "upload needs 8 bytes with 3 bytes already retained, but "
            "QUORVANE_MAX_RETAINED_UPLOAD_BYTES allows at "
            "most 10 bytes and every retained upload is in use");
  ASSERT_TRUE(store_->putBlob(Body("1234567"), std::move(growing).value()).ok());
  EXPECT_EQ(store_->blobBytes(), 10);
}

// Growth that does not fit beside an upload being read waits for it, as an
// admission does, and is refused as busy only when its wait runs out.
TEST_F(UploadAdmissionTest, AGrowingUploadWaitsForRoomLikeAnAnnouncedOne) {
  auto announced = store_->admitUpload(6, milliseconds(0), &busy_);
  ASSERT_TRUE(announced.ok());
  auto growing = store_->admitUpload(std::nullopt, milliseconds(0), &busy_);
  ASSERT_TRUE(growing.ok()) << growing.text();
  ASSERT_TRUE(growing->growTo(4, milliseconds(0), &busy_).ok());
  util::Status late = growing->growTo(5, milliseconds(0), &busy_);
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(busy_);
  EXPECT_EQ(
      late.error().text,
      "cannot accept an upload of 5 bytes now: uploads being read hold 6 bytes and retained ones 0 "
      "bytes of the 10 bytes that QUORVANE_MAX_RETAINED_UPLOAD_BYTES allows; try again once they "
      "are done");

  util::Status grown;
  EXPECT_TRUE(WaitsForRoom(
      [&] { grown = growing->growTo(10, std::chrono::seconds(20), &busy_); },
      [&] {
        EXPECT_TRUE(store_->putBlob(Body(std::string(6, 'a')), std::move(announced).value()).ok());
      },
      "the growth"));
  ASSERT_TRUE(grown.ok()) << grown.error().text;
  EXPECT_EQ(growing->bytes(), 10);
}

// Growing uploads that filled the budget between them would each wait for the
// others' room. The oldest keeps room to reach the per-upload limit, so it
// never waits on the younger ones, and its end lets the next one finish.
TEST(UploadAdmissionOrder, TheOldestGrowingUploadKeepsRoomToReachTheLimit) {
  FakeClock clock;
  // Uploads of at most 6 bytes, 10 retained.
  auto store = NewStoreWithUploadLimits(6, 10, util::Duration(0), FakeLaunch(clock));
  bool busy = false;
  auto oldest = store->admitUpload(std::nullopt, milliseconds(0), &busy);
  auto younger = store->admitUpload(std::nullopt, milliseconds(0), &busy);
  ASSERT_TRUE(oldest.ok() && younger.ok());
  ASSERT_TRUE(oldest->growTo(3, milliseconds(0), &busy).ok());
  ASSERT_TRUE(younger->growTo(4, milliseconds(0), &busy).ok()) << "beside the 3 kept";
  EXPECT_FALSE(younger->growTo(5, milliseconds(0), &busy).ok());
  EXPECT_TRUE(busy);
  EXPECT_FALSE(store->admitUpload(1, milliseconds(0), &busy).ok())
      << "an announced length leaves the room too";
  EXPECT_TRUE(busy);

  util::Status grown;
  EXPECT_TRUE(WaitsForRoom(
      [&] { grown = younger->growTo(6, std::chrono::seconds(20), &busy); },
      [&] {
        bool oldestBusy = false;
        util::Status whole = oldest->growTo(6, milliseconds(0), &oldestBusy);
        EXPECT_TRUE(whole.ok()) << whole.error().text;
        EXPECT_TRUE(store->putBlob(Body(std::string(6, 'o')), std::move(oldest).value()).ok());
      },
      "the younger upload"));
  ASSERT_TRUE(grown.ok()) << grown.error().text;
  ASSERT_TRUE(store->putBlob(Body(std::string(6, 'y')), std::move(younger).value()).ok());
  EXPECT_EQ(store->blobBytes(), 6) << "the oldest made room for the younger once stored";
}

TEST_F(UploadAdmissionTest, AWaitingUploadGoesInOnceTheOneBeingReadIsStored) {
  auto first = store_->admitUpload(8, milliseconds(0), &busy_);
  ASSERT_TRUE(first.ok());
  // Fits once the first upload is stored, which may then be evicted.
  std::optional<util::Result<UploadAdmission>> second;
  EXPECT_TRUE(WaitsForRoom(
      [&] { second.emplace(store_->admitUpload(8, std::chrono::seconds(20), &busy_)); },
      [&] {
        EXPECT_TRUE(store_->putBlob(Body(std::string(8, 'x')), std::move(first).value()).ok());
      },
      "the second admission"));
  ASSERT_TRUE(second->ok()) << second->text();
  EXPECT_EQ(store_->blobBytes(), 8) << "evicted only once the second is stored";
}

}  // namespace
}  // namespace host
