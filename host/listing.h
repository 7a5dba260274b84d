// The rows of one driver listing as the host keeps them: bytes in blocks of
// kBlockRows rows, each block whole in one chunk of memory; each name stored as
// the length it shares with the name before it in its block and the rest, kind
// (an index into the kinds, each stored once) and size as varints. A listing of
// numbered rows ("[0]", "[1]", ...) takes five or six bytes a row; row i is
// found by decoding one block, and writing all rows walks the blocks once. Row
// i's handle id is "hdl-" and firstId() + i.
#ifndef QUORVANE_HOST_LISTING_H_
#define QUORVANE_HOST_LISTING_H_

#include <cstdint>
#include <functional>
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
  static constexpr size_t kBlockRows = 16;
  // The pieces a large listing's reply is written in: the most of the reply
  // a load holds at once.
  static constexpr size_t kReplyPieceBytes = size_t{256} << 10;

  // Room for `rows` rows whose names take `nameBytes` bytes together.
  void reserve(size_t rows, size_t nameBytes);
  void add(std::string_view name, std::string_view kind, int64_t size);
  // The same for a name of json::kVerbatim bytes only: the caller has looked at
  // every byte already.
  void addVerbatim(std::string_view name, std::string_view kind, int64_t size);
  // Gives back the room reserved beyond the rows added; call once all are in.
  void shrinkToFit();

  size_t size() const { return rows_; }
  bool empty() const { return rows_ == 0; }
  std::string name(size_t i) const;
  std::string_view kind(size_t i) const;
  int64_t rowSize(size_t i) const;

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
  // Calls fn(name, kind, size) for every row in order.
  void forEach(const std::function<void(std::string_view name, std::string_view kind,
                                        int64_t size)>& fn) const;

  // The rows with their handles as JSON: [...], or null when there are none;
  // the same bytes as AppendResources of rows().
  void appendJSON(std::string* out) const;
  // The same bytes handed to `send` in pieces of about `pieceBytes`, from one
  // reused buffer; stops early, returning false, once `send` does.
  bool writeJSON(size_t pieceBytes, const std::function<bool(std::string_view)>& send) const;
  // The same with `before` in front and `after` behind, in the first and the
  // last piece; a piece goes out whenever a block of rows brings it to
  // pieceBytes or more.
  bool writeJSON(std::string_view before, std::string_view after, size_t pieceBytes,
                 const std::function<bool(std::string_view)>& send) const;
  // The exact number of bytes appendJSON adds.
  size_t jsonSize() const;
  // The bytes the rows take in memory.
  size_t memoryBytes() const {
    return chunkBytes_ + chunks_.capacity() * sizeof(std::string) +
           blocks_.capacity() * sizeof(uint64_t) + last_.capacity();
  }

 private:
  class Walker;
  // Adds a row whose name takes quotedName bytes as a JSON text.
  void addRow(std::string_view name, size_t quotedName, std::string_view kind, int64_t size);
  // A walker that has just decoded row i.
  Walker walkTo(size_t i) const;

  // A block's place in chunks_: the chunk's index, then the offset in it.
  static constexpr int kOffsetBits = 40;
  static constexpr uint64_t kOffsetMask = (uint64_t{1} << kOffsetBits) - 1;
  const char* blockStart(size_t block) const;
  // Where n more bytes of rows can be written, at the end of the last chunk.
  char* room(size_t n, bool newBlock);
  // Starts a chunk of `bytes`, moving the last `carry` bytes of the last
  // chunk into it.
  void newChunk(size_t bytes, size_t carry);

  // The rows' bytes, block by block; a chunk once left is never grown, so a
  // long listing grows without copying what it holds. Only the last chunk
  // has room after its rows, from used_ on.
  std::vector<std::string> chunks_;
  size_t used_ = 0;
  size_t chunkBytes_ = 0;         // the chunks' capacities together
  std::vector<uint64_t> blocks_;  // where each block starts
  size_t rows_ = 0;
  std::string last_;  // the name added last in [0, lastLen_), to share a prefix with
  size_t lastLen_ = 0;
  // The JSON of the rows without their handle ids, commas and brackets.
  size_t jsonBytes_ = 0;
  std::vector<std::string> kinds_;
  std::vector<size_t> kindJSON_;  // each kind's length as a JSON text
  std::unordered_map<std::string, uint32_t> kindIndex_;
  uint32_t lastKind_ = 0;
  int64_t firstId_ = 0;
  std::string instance_;
};

// The host's record of one listed row.
struct ChildHandle {
  std::string hid;
  std::string childName;  // the name under which the listing driver serves the row
  int64_t size = 0;
  std::string kind;
  std::string driverName;  // instance name of the driver that listed it
};

// Why no request can get bytes of the row, or nothing when one may: rows that
// show a value ("kv", "url", "error") serve none, and a driver takes the empty
// name for its own document, never for a row. Told without asking the driver,
// which may well have ended after its listing as it should.
std::optional<std::string> whyNoBytes(const ChildHandle& h);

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
