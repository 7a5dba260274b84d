/*
 * Checks the Store's upload limits with small numbers. The first store allows 4 bytes per upload
 * and 5 in total, as its own failure texts state. In that store an aged upload is evicted when a
 * new one needs room, a reserved upload is kept, and an oversize upload is refused. A second store
 * with room to spare checks that idle cleanup reaps only the aged upload.
 */
#include <fmt/format.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/store.h"
#include "host_selftest/checks.h"
#include "util/format.h"

namespace host_selftest {
namespace {

// Twice the 60-second idle timeout: expired whichever way the boundary falls.
constexpr auto kAged = std::chrono::minutes(2);

}  // namespace

// Returns the first broken expectation as an error, or Ok when every step behaves.
util::Status checkUploadRetention() {
  // With these limits, "one" (3 bytes) plus "two" (3 bytes) is 6, over the 5-byte total, so the
  // second put can only succeed by evicting the first.
  auto store = host::NewStoreWithUploadLimits(4, 5, std::chrono::seconds(60));

  auto first = store->putBlob("one");
  if (!first.ok())
    return util::Error{fmt::format("cannot retain first bounded upload: {}", first.text())};
  // Backdating the first upload makes it the one whose capacity is reclaimed.
  store->setBlobLastUsed(*first, store->now() - kAged);

  auto second = store->putBlob("two");
  if (!second.ok())
    return util::Error{fmt::format("cannot retain second bounded upload: {}", second.text())};
  // A null getBlob means the first upload was evicted.
  if (store->getBlob(*first) != nullptr) {
    return util::Error{
        fmt::format("retained upload budget kept oldest upload {} after {} needed its capacity",
                    *first, *second)};
  }

  // While "two" is reserved, its 3 bytes plus "four" make 7, over 5, and nothing else is
  // evictable, so the next put must fail.
  if (!store->reserveBlobForDriver("active", *second)) {
    return util::Error{
        fmt::format("cannot reserve retained upload {} for active driver test", *second)};
  }
  if (store->putBlob("four").ok()) {
    return util::Error{
        "retained upload budget accepted four bytes with three active bytes under a five-byte "
        "limit"};
  }
  // Once released, "two" can be evicted, and "four" alone (4 bytes) fits both limits.
  store->releaseBlobReservation("active");
  if (auto fourth = store->putBlob("four"); !fourth.ok()) {
    return util::Error{fmt::format("retained upload budget did not evict inactive upload {}: {}",
                                   *second, fourth.text())};
  }
  // "large" is 5 bytes, over the 4-byte per-upload cap, so it fails whatever the total.
  if (store->putBlob("large").ok()) {
    return util::Error{"per-upload limit accepted five bytes under a four-byte limit"};
  }

  // An 8-byte total keeps capacity eviction out of play, so only the idle age can remove the
  // upload.
  auto idle = host::NewStoreWithUploadLimits(4, 8, std::chrono::seconds(60));
  auto expiring = idle->putBlob("old");
  if (!expiring.ok()) {
    return util::Error{
        fmt::format("cannot retain upload for idle-expiry test: {}", expiring.text())};
  }
  idle->setBlobLastUsed(*expiring, idle->now() - kAged);
  // Reaping at the current time must return exactly the one backdated id.
  const std::vector<std::string> reaped = idle->reapIdleBlobs(idle->now());
  if (reaped.size() != 1 || reaped[0] != *expiring) {
    return util::Error{fmt::format("idle upload cleanup reaped {}, expected only {}",
                                   util::ListText(reaped), *expiring)};
  }
  return util::Status::Ok();
}

}  // namespace host_selftest
