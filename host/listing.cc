#include "host/listing.h"

#include <fmt/format.h>

#include <charconv>
#include <cstring>
#include <mutex>

#include "host/dispatch.h"
#include "host/ids.h"
#include "util/format.h"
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
  return v < 0 ? 1 + decimalDigits(0 - static_cast<uint64_t>(v))
               : decimalDigits(static_cast<uint64_t>(v));
}

// The length of s written as a JSON text, quotes included.
size_t quotedLength(std::string_view s) {
  if (json::Verbatim(s)) return s.size() + 2;
  std::string quoted;
  json::AppendString(&quoted, s);
  return quoted.size();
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

// Writes v at p, at most ten bytes; returns the end.
char* putVarint(char* p, uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<char>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<char>(v);
  return p;
}

// Kinds are a few bytes long: a loop beats a call.
bool sameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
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
  Walker(const Listing& l, size_t block) : p_(l.blockStart(block)) {}

  // The next row; name() holds its name until the next call.
  void next() {
    const uint64_t head = getVarint(p_);
    uint64_t rest = head & kLongRest;
    if (rest == kLongRest) rest += getVarint(p_);
    const size_t shared = head >> 4;
    // The name is kept in room that only grows, so a row costs no resize.
    len_ = shared + rest;
    if (len_ > name_.size()) name_.resize(std::max(len_, 2 * name_.size()));
    char* to = name_.data() + shared;
    for (uint64_t i = 0; i < rest; ++i) to[i] = p_[i];
    p_ += rest;
    const uint64_t kind = getVarint(p_);
    kind_ = static_cast<uint32_t>(kind >> 1);
    const uint64_t size = getVarint(p_);
    size_ = static_cast<int64_t>((kind & 1) != 0 ? ~size : size);
  }
  std::string_view name() const { return {name_.data(), len_}; }
  uint32_t kind() const { return kind_; }
  int64_t size() const { return size_; }

 private:
  const char* p_;
  std::string name_ = std::string(32, '\0');
  size_t len_ = 0;
  uint32_t kind_ = 0;
  int64_t size_ = 0;
};

void Listing::reserve(size_t rows, size_t nameBytes) {
  // A name, its two lengths, a kind and a small size.
  if (chunks_.empty()) newChunk(nameBytes + rows * 4, 0);
  blocks_.reserve(rows / kBlockRows + 1);
}

void Listing::add(std::string_view name, std::string_view kind, int64_t size) {
  addRow(name, quotedLength(name), kind, size);
}

void Listing::addVerbatim(std::string_view name, std::string_view kind, int64_t size) {
  addRow(name, name.size() + 2, kind, size);
}

void Listing::addRow(std::string_view name, size_t quotedName, std::string_view kind,
                     int64_t size) {
  // Most listings repeat one or two kinds row after row.
  if (lastKind_ >= kinds_.size() || !sameBytes(kinds_[lastKind_], kind)) {
    auto it = kindIndex_.find(std::string(kind));
    if (it == kindIndex_.end()) {
      it = kindIndex_.emplace(std::string(kind), static_cast<uint32_t>(kinds_.size())).first;
      kinds_.emplace_back(kind);
      kindJSON_.push_back(quotedLength(kind));
    }
    lastKind_ = it->second;
  }
  size_t shared = 0;
  const bool first = rows_ % kBlockRows == 0;
  if (!first) {
    const size_t most = std::min(name.size(), lastLen_);
    while (shared < most && name[shared] == last_[shared]) ++shared;
  }
  const uint64_t rest = name.size() - shared;
  const uint64_t bits = static_cast<uint64_t>(size);
  // Four varints of at most ten bytes and the rest of the name.
  char* w = room(40 + rest, first);
  if (first) blocks_.push_back(uint64_t{chunks_.size() - 1} << kOffsetBits | used_);
  w = putVarint(w, uint64_t{shared} << 4 | std::min(rest, kLongRest));
  if (rest >= kLongRest) w = putVarint(w, rest - kLongRest);
  if (rest > 32) {
    std::memcpy(w, name.data() + shared, rest);
  } else {
    for (size_t i = 0; i < rest; ++i) w[i] = name[shared + i];
  }
  w += rest;
  w = putVarint(w, uint64_t{lastKind_} << 1 | (size < 0 ? 1 : 0));
  w = putVarint(w, size < 0 ? ~bits : bits);
  used_ = static_cast<size_t>(w - chunks_.back().data());
  if (name.size() > last_.size()) last_.resize(std::max(name.size(), 2 * last_.size()));
  for (size_t i = shared; i < name.size(); ++i) last_[i] = name[i];
  lastLen_ = name.size();
  ++rows_;
  // {"name":N,"kind":K,"size":S,"handle":"hdl-"}
  jsonBytes_ += 41 + quotedName + kindJSON_[lastKind_] + intLength(size);
}

const char* Listing::blockStart(size_t b) const {
  const uint64_t at = blocks_[b];
  return chunks_[at >> kOffsetBits].data() + (at & kOffsetMask);
}

char* Listing::room(size_t n, bool newBlock) {
  if (chunks_.empty() || chunks_.back().size() - used_ < n) {
    // A block is read from one chunk: the part already written moves along.
    const size_t carry =
        chunks_.empty() || newBlock ? 0 : used_ - static_cast<size_t>(blocks_.back() & kOffsetMask);
    // Small listings stay small; large ones grow by chunks that malloc
    // hands out from memory it already has.
    constexpr size_t kFirstChunk = 64, kChunk = 64 << 10;
    const size_t grown =
        chunks_.empty() ? kFirstChunk : std::min(2 * chunks_.back().size(), kChunk);
    newChunk(std::max(grown, carry + n), carry);
  }
  return chunks_.back().data() + used_;
}

void Listing::newChunk(size_t bytes, size_t carry) {
  std::string next(bytes, '\0');
  if (carry > 0) {
    std::memcpy(next.data(), chunks_.back().data() + used_ - carry, carry);
    used_ -= carry;
    blocks_.back() = uint64_t{chunks_.size()} << kOffsetBits;
  }
  if (!chunks_.empty()) {
    chunkBytes_ -= chunks_.back().capacity();
    // A full chunk keeps only what it holds when that saves much.
    if (used_ < chunks_.back().size() / 2) {
      chunks_.back().resize(used_);
      chunks_.back().shrink_to_fit();
    }
    chunkBytes_ += chunks_.back().capacity();
  }
  chunks_.push_back(std::move(next));
  chunkBytes_ += chunks_.back().capacity();
  used_ = carry;
}

void Listing::shrinkToFit() {
  if (!chunks_.empty()) {
    chunkBytes_ -= chunks_.back().capacity();
    chunks_.back().resize(used_);
    chunks_.back().shrink_to_fit();
    chunkBytes_ += chunks_.back().capacity();
  }
  chunks_.shrink_to_fit();
  blocks_.shrink_to_fit();
  last_.clear();
  last_.shrink_to_fit();
  lastLen_ = 0;
}

Listing::Walker Listing::walkTo(size_t i) const {
  Walker w(*this, i / kBlockRows);
  for (size_t r = i % kBlockRows + 1; r > 0; --r) w.next();
  return w;
}

std::string Listing::name(size_t i) const { return std::string(walkTo(i).name()); }

std::string_view Listing::kind(size_t i) const { return kinds_[walkTo(i).kind()]; }

int64_t Listing::rowSize(size_t i) const { return walkTo(i).size(); }

std::string Listing::handle(size_t i) const {
  std::string out = "hdl-";
  appendInt(&out, firstId_ + static_cast<int64_t>(i));
  return out;
}

Resource Listing::row(size_t i) const {
  const Walker w = walkTo(i);
  return Resource{std::string(w.name()), kinds_[w.kind()], w.size(), handle(i)};
}

std::vector<Resource> Listing::rows() const {
  std::vector<Resource> out;
  out.reserve(size());
  forEach([&](std::string_view name, std::string_view kind, int64_t size) {
    out.push_back(Resource{std::string(name), std::string(kind), size, handle(out.size())});
  });
  return out;
}

void Listing::forEach(const std::function<void(std::string_view name, std::string_view kind,
                                               int64_t size)>& fn) const {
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
  writeJSON({}, {}, kReplyPieceBytes, [&](std::string_view piece) {
    out->append(piece);
    return true;
  });
}

bool Listing::writeJSON(size_t pieceBytes,
                        const std::function<bool(std::string_view)>& send) const {
  return writeJSON({}, {}, pieceBytes, send);
}

namespace {

// Bytes written into room made beforehand, so that a row costs no size checks
// of its own; the room is made once and reused for every piece.
class PieceBuffer {
 public:
  explicit PieceBuffer(size_t bytes) : bytes_(bytes, '\0') {}
  // Where `n` more bytes can go.
  char* room(size_t n) {
    if (bytes_.size() - len_ < n) bytes_.resize(std::max(len_ + n, 2 * bytes_.size()));
    return bytes_.data() + len_;
  }
  void filledTo(const char* end) { len_ = static_cast<size_t>(end - bytes_.data()); }
  void append(std::string_view s) {
    if (s.empty()) return;  // whose data() may be null
    char* p = room(s.size());
    std::memcpy(p, s.data(), s.size());
    len_ += s.size();
  }
  std::string_view view() const { return {bytes_.data(), len_}; }
  size_t size() const { return len_; }
  void clear() { len_ = 0; }

 private:
  std::string bytes_;
  size_t len_ = 0;
};

// The decimal digits of a handle id, counted up in place: ids are
// consecutive and never negative.
class IdDigits {
 public:
  explicit IdDigits(int64_t first) {
    char text[24];
    const size_t n = static_cast<size_t>(std::to_chars(text, text + sizeof text, first).ptr - text);
    from_ = sizeof digits_ - n;
    std::memcpy(digits_ + from_, text, n);
  }
  std::string_view text() const { return {digits_ + from_, sizeof digits_ - from_}; }
  void increment() {
    for (size_t i = sizeof digits_; i-- > from_;) {
      if (digits_[i] != '9') {
        ++digits_[i];
        return;
      }
      digits_[i] = '0';
    }
    digits_[--from_] = '1';
  }

 private:
  // The digits end at the end, with room in front for the carries.
  char digits_[24] = {};
  size_t from_ = 0;
};

template <size_t N>
char* put(char* p, const char (&lit)[N]) {
  std::memcpy(p, lit, N - 1);
  return p + N - 1;
}

char* put(char* p, std::string_view s) {
  for (char c : s) *p++ = c;
  return p;
}

// Writes s as a JSON text at p, which has room for 6 bytes per byte of s
// and its quotes.
char* putQuoted(char* p, std::string_view s) {
  char* const start = p;
  *p++ = '"';
  for (char ch : s) {
    if (!json::kVerbatim[static_cast<unsigned char>(ch)]) {
      std::string quoted;
      json::AppendString(&quoted, s);
      return put(start, quoted);
    }
    *p++ = ch;
  }
  *p++ = '"';
  return p;
}

}  // namespace

bool Listing::writeJSON(std::string_view before, std::string_view after, size_t pieceBytes,
                        const std::function<bool(std::string_view)>& send) const {
  PieceBuffer buf(std::min(pieceBytes, before.size() + jsonSize() + after.size()) + 4096);
  buf.append(before);
  if (empty()) {
    buf.append("null");
    buf.append(after);
    return send(buf.view());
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
  IdDigits id(firstId_);
  buf.append("[");
  for (size_t b = 0; b < blocks_.size(); ++b) {
    Walker w(*this, b);
    const size_t first = b * kBlockRows;
    for (size_t i = first; i < std::min(rows_, first + kBlockRows); ++i) {
      w.next();
      const std::string_view name = w.name();
      const std::string& kind = kindMembers[w.kind()];
      // {"name":N,K S,"handle":"hdl-I"} with its comma, a size and an id of
      // at most 20 bytes each.
      char* p = buf.room(64 + 6 * name.size() + kind.size());
      if (i > 0) *p++ = ',';
      p = put(p, "{\"name\":");
      p = putQuoted(p, name);
      p = put(p, kind);
      p = std::to_chars(p, p + 20, w.size()).ptr;
      p = put(p, ",\"handle\":\"hdl-");
      p = put(p, id.text());
      id.increment();
      p = put(p, "\"}");
      buf.filledTo(p);
    }
    if (buf.size() >= pieceBytes) {
      if (!send(buf.view())) return false;
      buf.clear();
    }
  }
  buf.append("]");
  buf.append(after);
  return send(buf.view());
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
  return ChildHandle{std::string(hid), std::move(r.name), r.size, std::move(r.kind),
                     rows.instance()};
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

std::optional<std::string> whyNoBytes(const ChildHandle& h) {
  if (!driverForKind(h.kind).expandable) {
    return fmt::format("row {} of kind {} has no bytes to download", util::Quote(h.childName),
                       h.kind);
  }
  if (h.childName.empty()) {
    return fmt::format(
        "row \"\" of kind {} has no bytes to download: its driver takes the empty name for its "
        "own document, so the row's bytes cannot be asked for",
        h.kind);
  }
  return std::nullopt;
}

}  // namespace host
