#include "host/listing.h"

#include <charconv>
#include <mutex>

#include "host/ids.h"
#include "util/json.h"

namespace host {
namespace {

void appendInt(std::string* out, int64_t v) {
  char buf[24];
  char* end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out->append(buf, end);
}

}  // namespace

void Listing::reserve(size_t rows, size_t nameBytes) {
  names_.reserve(nameBytes);
  nameEnds_.reserve(rows);
  sizes_.reserve(rows);
  kindOf_.reserve(rows);
}

void Listing::add(std::string_view name, std::string_view kind, int64_t size) {
  names_.append(name);
  nameEnds_.push_back(names_.size());
  sizes_.push_back(size);
  // Most listings repeat one or two kinds row after row.
  if (lastKind_ >= kinds_.size() || kinds_[lastKind_] != kind) {
    auto it = kindIndex_.find(std::string(kind));
    if (it == kindIndex_.end()) {
      it = kindIndex_.emplace(std::string(kind), static_cast<uint32_t>(kinds_.size())).first;
      kinds_.emplace_back(kind);
    }
    lastKind_ = it->second;
  }
  kindOf_.push_back(lastKind_);
}

std::string Listing::handle(size_t i) const {
  std::string out = "hdl-";
  appendInt(&out, firstId_ + static_cast<int64_t>(i));
  return out;
}

Resource Listing::row(size_t i) const {
  return Resource{std::string(name(i)), std::string(kind(i)), sizes_[i], handle(i)};
}

std::vector<Resource> Listing::rows() const {
  std::vector<Resource> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); ++i) out.push_back(row(i));
  return out;
}

size_t Listing::jsonSizeHint() const {
  // {"name":"","kind":"","size":-9223372036854775808,"handle":"hdl-9223372036854775807"}
  size_t kindBytes = 0;
  for (const std::string& k : kinds_) kindBytes = std::max(kindBytes, k.size());
  return 2 + names_.size() + size() * (84 + kindBytes);
}

void Listing::appendJSON(std::string* out) const {
  if (empty()) {
    *out += "null";
    return;
  }
  // Each kind is quoted once for every row that carries it.
  std::vector<std::string> kindMembers;
  kindMembers.reserve(kinds_.size());
  for (const std::string& k : kinds_) {
    std::string m = ",\"kind\":";
    json::AppendString(&m, k);
    m += ",\"size\":";
    kindMembers.push_back(std::move(m));
  }
  out->push_back('[');
  for (size_t i = 0; i < size(); ++i) {
    if (i > 0) out->push_back(',');
    out->append("{\"name\":");
    json::AppendString(out, name(i));
    out->append(kindMembers[kindOf_[i]]);
    appendInt(out, sizes_[i]);
    out->append(",\"handle\":\"hdl-");
    appendInt(out, firstId_ + static_cast<int64_t>(i));
    out->append("\"}");
  }
  out->push_back(']');
}

// --- Handles ---

std::string Handles::add(ChildHandle h) {
  std::unique_lock lock(mu_);
  if (h.hid.empty()) h.hid = newID("hdl");
  std::string hid = h.hid;
  // A handle added under a listed row's id stands in for that row.
  loose_[hid] = std::move(h);
  return hid;
}

std::optional<ChildHandle> Handles::get(std::string_view hid) {
  std::shared_lock lock(mu_);
  auto it = loose_.find(std::string(hid));
  if (it != loose_.end()) return it->second;
  return listedLocked(hid);
}

std::optional<ChildHandle> Handles::listedLocked(std::string_view hid) const {
  const std::optional<int64_t> n = handleNumber(hid);
  if (!n) return std::nullopt;
  auto it = listingsById_.upper_bound(*n);
  if (it == listingsById_.begin()) return std::nullopt;
  const Listing& rows = *std::prev(it)->second;
  const int64_t i = *n - rows.firstId();
  if (i >= static_cast<int64_t>(rows.size())) return std::nullopt;
  const size_t row = static_cast<size_t>(i);
  return ChildHandle{std::string(hid), std::string(rows.name(row)), rows.rowSize(row),
                     std::string(rows.kind(row)), rows.instance()};
}

Handles::ListingRef Handles::addListing(Listing rows, const std::string& instanceName) {
  rows.setInstance(instanceName);
  // The ids are drawn under the lock like any other, so that a stop of the
  // instance sees either none of its handles or all of them.
  auto kept = std::make_shared<Listing>(std::move(rows));
  std::unique_lock lock(mu_);
  if (kept->empty()) return kept;
  kept->setFirstId(newIDs(static_cast<int64_t>(kept->size())));
  listings_[instanceName].push_back(kept);
  listingsById_.emplace(kept->firstId(), kept.get());
  return kept;
}

std::vector<Handles::ListingRef> Handles::dropInstanceLocked(std::string_view instanceName) {
  std::vector<ListingRef> dropped;
  std::erase_if(loose_, [&](const auto& entry) { return entry.second.driverName == instanceName; });
  auto listed = listings_.find(std::string(instanceName));
  if (listed != listings_.end()) {
    for (const ListingRef& rows : listed->second) listingsById_.erase(rows->firstId());
    dropped = std::move(listed->second);
    listings_.erase(listed);
  }
  return dropped;
}

Handles::ByInstance Handles::clearLocked() {
  ByInstance dropped;
  dropped.swap(listings_);
  listingsById_.clear();
  loose_.clear();
  return dropped;
}

}  // namespace host
