// The rows of one driver listing as the host keeps them: every name in one
// arena, each kind stored once, and one block of handle ids, so that a listing
// of a million rows costs a few allocations rather than millions. Row i's
// handle id is "hdl-" and firstId() + i.
#ifndef QUORVANE_HOST_LISTING_H_
#define QUORVANE_HOST_LISTING_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/messages.h"

namespace host {

class Listing {
 public:
  // Room for `rows` rows whose names take `nameBytes` bytes together.
  void reserve(size_t rows, size_t nameBytes);
  void add(std::string_view name, std::string_view kind, int64_t size);

  size_t size() const { return sizes_.size(); }
  bool empty() const { return sizes_.empty(); }
  std::string_view name(size_t i) const {
    const uint64_t from = i == 0 ? 0 : nameEnds_[i - 1];
    return std::string_view(names_).substr(from, nameEnds_[i] - from);
  }
  std::string_view kind(size_t i) const { return kinds_[kindOf_[i]]; }
  int64_t rowSize(size_t i) const { return sizes_[i]; }

  // The number of the first row's handle id; set once the ids are drawn.
  int64_t firstId() const { return firstId_; }
  void setFirstId(int64_t id) { firstId_ = id; }
  // The instance that listed the rows.
  const std::string& instance() const { return instance_; }
  void setInstance(std::string name) { instance_ = std::move(name); }
  std::string handle(size_t i) const;
  // Row i as the HTTP API sends it, handle included.
  Resource row(size_t i) const;
  std::vector<Resource> rows() const;

  // The rows with their handles as JSON: [...], or null when there are none;
  // the same bytes as AppendResources of rows().
  void appendJSON(std::string* out) const;
  // An upper bound on what appendJSON adds, escapes aside.
  size_t jsonSizeHint() const;
  // The bytes the rows take in memory.
  size_t memoryBytes() const {
    return names_.capacity() + nameEnds_.capacity() * sizeof(uint64_t) +
           sizes_.capacity() * sizeof(int64_t) + kindOf_.capacity() * sizeof(uint32_t);
  }

 private:
  std::string names_;
  std::vector<uint64_t> nameEnds_;
  std::vector<int64_t> sizes_;
  std::vector<uint32_t> kindOf_;
  std::vector<std::string> kinds_;
  std::unordered_map<std::string, uint32_t> kindIndex_;
  uint32_t lastKind_ = 0;
  int64_t firstId_ = 0;
  std::string instance_;
};

// The host's record of one listed row.
struct ChildHandle {
  std::string hid;
  std::string childName;   // the name under which the listing driver serves the row
  int64_t size = 0;
  std::string kind;
  std::string driverName;  // instance name of the driver that listed it
};

// Every live row handle: those added one at a time, and those of the listings,
// filed by the instance that listed them and by the number of their first
// handle id.
class Handles {
 public:
  using ListingRef = std::shared_ptr<const Listing>;
  using ByInstance = std::unordered_map<std::string, std::vector<ListingRef>>;

  // `mu` is the owner's lock, which also guards the uploads and the running
  // instances: a stop drops an instance's handles with it in one hold.
  explicit Handles(std::shared_mutex& mu) : mu_(mu) {}
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;

  // Draws a new "hdl-N" id when h.hid is empty; returns the id.
  std::string add(ChildHandle h);
  std::optional<ChildHandle> get(std::string_view hid);
  // Draws the rows' handle ids and files them under the instance.
  ListingRef addListing(Listing rows, const std::string& instanceName);

  // With the owner's write lock held: drops every handle the instance listed.
  // Its listings are handed back, to be freed once the lock is let go.
  std::vector<ListingRef> dropInstanceLocked(std::string_view instanceName);
  // With the owner's write lock held: drops every handle, the same way.
  ByInstance clearLocked();

 private:
  std::optional<ChildHandle> listedLocked(std::string_view hid) const;

  std::shared_mutex& mu_;
  std::unordered_map<std::string, ChildHandle> loose_;
  ByInstance listings_;
  std::map<int64_t, const Listing*> listingsById_;
};

}  // namespace host

#endif  // QUORVANE_HOST_LISTING_H_
