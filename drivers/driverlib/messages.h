// The driver side's copy of the host–driver messages: one JSON object per line.
#ifndef QUORVANE_DRIVERS_DRIVERLIB_MESSAGES_H_
#define QUORVANE_DRIVERS_DRIVERLIB_MESSAGES_H_

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace driverlib {

struct Resource {
  std::string name;
  std::string kind;
  int64_t size = 0;
  bool operator==(const Resource&) const = default;
};

// {name | kind | size}, for failure messages of tests.
std::ostream& operator<<(std::ostream& os, const Resource& r);

struct RangeReq {
  std::string cmd;
  int64_t offset = 0;
  int64_t length = 0;
  std::string child;  // left out when empty
  // The version of the row the bytes must come from, as an earlier reply for
  // the same row named it: a download asked for in windows stays on the bytes
  // of its first. A driver that can no longer read that version answers with
  // an "error" and no bytes. Left out when empty: any version, the current one.
  std::string version = {};
};

struct RangeResp {
  std::string data;  // base64
  int64_t size = 0;
  // Why the range could not be served, whole or in part: "data" then holds the
  // "size" bytes sent before the failure. Left out when empty.
  std::string error;
  // The version of the row the bytes were read from, for a later request to
  // name; drivers whose rows can change under them set it. Left out when empty.
  std::string version = {};
  // The byte count of the whole row in the version served, where the driver
  // knows it: a download announces its length from this, never from the
  // listing, whose size may be a link's own or out of date. Left out when
  // negative (not known).
  int64_t total = -1;
};

// {"resources":[...]}; no rows are {"resources":null}, or {"resources":[]}
// when `present` (a list operation that found a node with nothing in it).
std::string EncodeResourcesMsg(std::span<const Resource> rows, bool present = false);
// The same message's framing, for a writer that makes it a row at a time:
// the head, then the rows (AppendRow) separated by commas, then the tail; or,
// with no rows, the empty form whole.
constexpr std::string_view kListingHead = "{\"resources\":[";
constexpr std::string_view kListingTail = "]}";
std::string_view EmptyListing(bool present);
std::string EncodeRangeReq(const RangeReq& r);
// Base64-encodes `bytes`; "total" when not negative and there are bytes, then
// "version" and "error" when not empty, are written after "size".
std::string EncodeRangeResp(std::string_view bytes, std::string_view error = {},
                            std::string_view version = {}, int64_t total = -1);
// The text around a range reply's base64, for a reply sent in parts.
std::string_view RangeRespHead();
std::string RangeRespTail(size_t size, std::string_view error = {}, std::string_view version = {},
                          int64_t total = -1);

// The row record as both sides write and read it: "name", "kind", "size" and,
// in the host's rows, "handle", left out when empty.
void AppendRow(std::string* out, std::string_view name, std::string_view kind, int64_t size,
               std::string_view handle = {});
// Fills by the member-name rule; `handle` is null for a row without one.
util::Status FillRow(const json::Value& v, std::string* name, std::string* kind, int64_t* size,
                     std::string* handle);

// The rows of a "resources" member, each read by `decode`; anything but an
// array fails, and a row that fails still takes its place.
template <class Row>
util::Status ReadRows(const json::Value& v, std::vector<Row>* out,
                      util::Status (*decode)(const json::Value&, Row*)) {
  if (!v.is_array()) {
    return util::Error{"cannot read member \"resources\": expected an array, got " +
                       std::string(json::TypeName(v.type()))};
  }
  out->clear();
  out->reserve(v.size());
  util::Status first;
  v.ForEachElement([&](const json::Value& e) {
    Row r;
    util::Status st = decode(e, &r);
    if (!st.ok() && first.ok()) first = std::move(st);
    out->push_back(std::move(r));
  });
  return first;
}

// Fill by the member-name rule; a wrong-typed member fails after the rest is filled.
util::Status DecodeRangeReq(const json::Value& v, RangeReq* out);
util::Status DecodeRangeResp(const json::Value& v, RangeResp* out);
util::Status DecodeResource(const json::Value& v, Resource* out);
// Rows of a listing; null and [] both give no rows.
util::Status DecodeResourcesMsg(const json::Value& v, std::vector<Resource>* out);

}  // namespace driverlib

#endif  // QUORVANE_DRIVERS_DRIVERLIB_MESSAGES_H_
