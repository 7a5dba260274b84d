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

size_t decimalDigits(uint64_t v) {
  size_t n = 1;
  for (; v >= 10; v /= 10) ++n;
  return n;
}

size_t intLength(int64_t v) {
  return v < 0 ? 1 + decimalDigits(0 - static_cast<uint64_t>(v)) : decimalDigits(static_cast<uint64_t>(v));
}

// The length of s written as a JSON text, quotes included.
size_t quotedLength(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
      std::string quoted;
      json::AppendString(&quoted, s);
      return quoted.size();
    }
  }
  return s.size() + 2;
}

// The digits of every id in [from, from + n), all non-negative.
size_t idDigits(int64_t from, size_t n) {
  size_t total = 0;
  uint64_t id = static_cast<uint64_t>(from);
  uint64_t left = n;
  while (left > 0) {
    const size_t digits = decimalDigits(id);
    // The first id with one digit more, or no bound past 19 digits.
    uint64_t bound = 1;
    for (size_t i = 0; i < digits && bound <= UINT64_MAX / 10; ++i) bound *= 10;
    const uint64_t take = digits >= 20 || bound <= id ? left : std::min<uint64_t>(left, bound - id);
    total += take * digits;
    id += take;
    left -= take;
  }
  return total;
}

void putVarint(std::string* out, uint64_t v) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

uint64_t getVarint(const char*& p) {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const auto b = static_cast<unsigned char>(*p++);
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (b < 0x80) return v;
  }
}

// A row is written as: (shared << 4 | min(rest, 15)), then rest - 15 when rest
// is 15 or more; the rest of the name; (kind << 1 | size < 0); then the size,
// or ~size when it is negative. A numbered row ("[1234]" after "[1233]", a
// small size) takes five bytes.
constexpr uint64_t kLongRest = 15;

}  // namespace

// Decodes rows in order from the start of a block.
class Listing::Walker {
 public:
  Walker(const Listing& l, size_t block) : p_(l.data_.data() + l.blocks_[block]) {}

  // The next row; name() holds its name until the next call.
  void next() {
    const uint64_t head = getVarint(p_);
    uint64_t rest = head & kLongRest;
    if (rest == kLongRest) rest += getVarint(p_);
    name_.resize(head >> 4);
    name_.append(p_, rest);
    p_ += rest;
    const uint64_t kind = getVarint(p_);
    kind_ = static_cast<uint32_t>(kind >> 1);
    const uint64_t size = getVarint(p_);
    size_ = static_cast<int64_t>((kind & 1) != 0 ? ~size : size);
  }
  const std::string& name() const { return name_; }
  uint32_t kind() const { return kind_; }
  int64_t size() const { return size_; }

 private:
  const char* p_;
  std::string name_;
  uint32_t kind_ = 0;
  int64_t size_ = 0;
};

void Listing::reserve(size_t rows, size_t nameBytes) {
  // A name, its two lengths, a kind and a small size.
  data_.reserve(nameBytes + rows * 4);
  blocks_.reserve(rows / kBlockRows + 1);
}

void Listing::add(std::string_view name, std::string_view kind, int64_t size) {
  // Most listings repeat one or two kinds row after row.
  if (lastKind_ >= kinds_.size() || kinds_[lastKind_] != kind) {
    auto it = kindIndex_.find(std::string(kind));
    if (it == kindIndex_.end()) {
      it = kindIndex_.emplace(std::string(kind), static_cast<uint32_t>(kinds_.size())).first;
      kinds_.emplace_back(kind);
      kindJSON_.push_back(quotedLength(kind));
    }
    lastKind_ = it->second;
  }
  size_t shared = 0;
  if (rows_ % kBlockRows == 0) {
    blocks_.push_back(data_.size());
  } else {
    const size_t most = std::min(name.size(), last_.size());
    while (shared < most && name[shared] == last_[shared]) ++shared;
  }
  const uint64_t rest = name.size() - shared;
  putVarint(&data_, uint64_t{shared} << 4 | std::min(rest, kLongRest));
  if (rest >= kLongRest) putVarint(&data_, rest - kLongRest);
  data_.append(name.substr(shared));
  putVarint(&data_, uint64_t{lastKind_} << 1 | (size < 0 ? 1 : 0));
  const uint64_t bits = static_cast<uint64_t>(size);
  putVarint(&data_, size < 0 ? ~bits : bits);
  last_.assign(name);
  ++rows_;
  // {"name":N,"kind":K,"size":S,"handle":"hdl-"}
  jsonBytes_ += 41 + quotedLength(name) + kindJSON_[lastKind_] + intLength(size);
}

void Listing::shrinkToFit() {
  data_.shrink_to_fit();
  blocks_.shrink_to_fit();
  last_.clear();
  last_.shrink_to_fit();
}

Listing::Walker Listing::walkTo(size_t i) const {
  Walker w(*this, i / kBlockRows);
  for (size_t r = i % kBlockRows + 1; r > 0; --r) w.next();
  return w;
}

std::string Listing::name(size_t i) const { return walkTo(i).name(); }

std::string_view Listing::kind(size_t i) const { return kinds_[walkTo(i).kind()]; }

int64_t Listing::rowSize(size_t i) const { return walkTo(i).size(); }

std::string Listing::handle(size_t i) const {
  std::string out = "hdl-";
  appendInt(&out, firstId_ + static_cast<int64_t>(i));
  return out;
}

Resource Listing::row(size_t i) const {
  const Walker w = walkTo(i);
  return Resource{w.name(), kinds_[w.kind()], w.size(), handle(i)};
}

std::vector<Resource> Listing::rows() const {
  std::vector<Resource> out;
  out.reserve(size());
  forEach([&](std::string_view name, std::string_view kind, int64_t size) {
    out.push_back(Resource{std::string(name), std::string(kind), size, handle(out.size())});
  });
  return out;
}

void Listing::forEach(
    const std::function<void(std::string_view name, std::string_view kind, int64_t size)>& fn) const {
  for (size_t b = 0; b < blocks_.size(); ++b) {
    Walker w(*this, b);
    for (size_t i = b * kBlockRows; i < std::min(rows_, (b + 1) * kBlockRows); ++i) {
      w.next();
      fn(w.name(), kinds_[w.kind()], w.size());
    }
  }
}

size_t Listing::jsonSize() const {
  if (empty()) return 4;  // null
  return 2 + (rows_ - 1) + jsonBytes_ + idDigits(firstId_, rows_);
}

void Listing::appendJSON(std::string* out) const {
  out->reserve(out->size() + jsonSize());
  emitJSON(out, SIZE_MAX, nullptr);
}

bool Listing::writeJSON(size_t pieceBytes, const std::function<bool(std::string_view)>& send) const {
  std::string buf;
  buf.reserve(pieceBytes + 4096);
  return emitJSON(&buf, pieceBytes, &send);
}

bool Listing::emitJSON(std::string* buf, size_t pieceBytes,
                       const std::function<bool(std::string_view)>* send) const {
  auto flush = [&] {
    if (send == nullptr) return true;
    const bool more = (*send)(*buf);
    buf->clear();
    return more;
  };
  if (empty()) {
    *buf += "null";
    return flush();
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
  buf->push_back('[');
  for (size_t b = 0; b < blocks_.size(); ++b) {
    Walker w(*this, b);
    const size_t first = b * kBlockRows;
    for (size_t i = first; i < std::min(rows_, first + kBlockRows); ++i) {
      w.next();
      if (i > 0) buf->push_back(',');
      buf->append("{\"name\":");
      json::AppendString(buf, w.name());
      buf->append(kindMembers[w.kind()]);
      appendInt(buf, w.size());
      buf->append(",\"handle\":\"hdl-");
      appendInt(buf, firstId_ + static_cast<int64_t>(i));
      buf->append("\"}");
    }
    if (buf->size() >= pieceBytes && !flush()) return false;
  }
  buf->push_back(']');
  return flush();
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
  Resource r = rows.row(row);
  return ChildHandle{std::string(hid), std::move(r.name), r.size, std::move(r.kind), rows.instance()};
}

Handles::ListingRef Handles::addListing(Listing rows, const std::string& instanceName) {
  rows.setInstance(instanceName);
  rows.shrinkToFit();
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
