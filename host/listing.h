// The rows of one driver listing as the host keeps them: every name in one
// arena, each kind stored once, and one block of handle ids, so that a listing
// of a million rows costs a few allocations rather than millions. Row i's
// handle id is "hdl-" and firstId() + i.
#ifndef QUORVANE_HOST_LISTING_H_
#define QUORVANE_HOST_LISTING_H_

#include <cstdint>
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

}  // namespace host

#endif  // QUORVANE_HOST_LISTING_H_
