/*
 * Encodes and decodes the driver protocol's JSON messages: listing rows, range requests and range
 * replies. AppendRow writes a single row object and serves both EncodeResourcesMsg and the
 * streaming ListingWriter, so the two produce the same bytes. The decoders map each named field to
 * a struct member through json::FillRecord, which passes the field's index in its kFields array. A
 * range reply is built as head, base64 data and tail, so the data can be written between the two
 * ends.
 */
#include "drivers/driverlib/messages.h"

#include <array>
#include <charconv>
#include <cstring>
#include <ostream>

#include "util/base64.h"
#include "util/json.h"

namespace driverlib {
namespace {

void AppendInt(std::string* out, int64_t v) { *out += std::to_string(v); }

}  // namespace

// Fast path bound: the fixed text is 41 bytes at most and an int64 at most 20 characters
// ("-9223372036854775808"), so 160 + 41 + 20 = 221 fits the 256-byte buffer; strings are copied
// unescaped only when json::Verbatim accepts all three.
void AppendRow(std::string* out, std::string_view name, std::string_view kind, int64_t size,
               std::string_view handle) {
  // Listings of millions of rows are mostly short plain names: each such row
  // goes in with one append.
  if (name.size() + kind.size() + handle.size() <= 160 && json::Verbatim(name) &&
      json::Verbatim(kind) && json::Verbatim(handle)) {
    char row[256];
    char* p = row;
    auto put = [&p](std::string_view s) {
      std::memcpy(p, s.data(), s.size());
      p += s.size();
    };
    put(R"({"name":")");
    put(name);
    put(R"(","kind":")");
    put(kind);
    put(R"(","size":)");
    // to_chars writes size in decimal and returns the position after its last digit.
    p = std::to_chars(p, row + sizeof row, size).ptr;
    // On both paths an empty handle leaves out the "handle" member entirely.
    if (!handle.empty()) {
      put(R"(,"handle":")");
      put(handle);
      *p++ = '"';
    }
    *p++ = '}';
    out->append(row, p);
    return;
  }
  *out += "{\"name\":";
  json::AppendString(out, name);
  *out += ",\"kind\":";
  json::AppendString(out, kind);
  *out += ",\"size\":";
  AppendInt(out, size);
  if (!handle.empty()) {
    *out += ",\"handle\":";
    json::AppendString(out, handle);
  }
  *out += '}';
}

util::Status FillRow(const json::Value& v, std::string* name, std::string* kind, int64_t* size,
                     std::string* handle) {
  static constexpr std::array<std::string_view, 4> kFields = {"name", "kind", "size", "handle"};
  // With no handle pointer only "name", "kind" and "size" are passed, so case 3 is never reached.
  const size_t fields = handle != nullptr ? 4 : 3;
  return json::FillRecord(v, std::span(kFields).first(fields), [&](size_t f, const json::Value& m) {
    // f is the member's index in the field list passed, so the case order must match kFields.
    switch (f) {
      case 0: return json::ReadString(m, "name", name);
      case 1: return json::ReadString(m, "kind", kind);
      case 2: return json::ReadInt64(m, "size", size);
      default: return json::ReadString(m, "handle", handle);
    }
  });
}

std::ostream& operator<<(std::ostream& os, const Resource& r) {
  return os << "{" << r.name << " | " << r.kind << " | " << r.size << "}";
}

std::string_view EmptyListing(bool present) {
  // No rows is encoded as null unless the listing is present, then as an empty array.
  return present ? R"({"resources":[]})" : R"({"resources":null})";
}

std::string EncodeResourcesMsg(std::span<const Resource> rows, bool present) {
  // No handle is given here, so listed rows never carry one.
  if (rows.empty()) return std::string(EmptyListing(present));
  std::string out(kListingHead);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += ',';
    AppendRow(&out, rows[i].name, rows[i].kind, rows[i].size);
  }
  out += kListingTail;
  return out;
}

std::string EncodeRangeReq(const RangeReq& r) {
  std::string out = "{\"cmd\":";
  json::AppendString(&out, r.cmd);
  out += ",\"offset\":";
  AppendInt(&out, r.offset);
  out += ",\"length\":";
  AppendInt(&out, r.length);
  // offset and length are always written; child and version only when non-empty.
  if (!r.child.empty()) {
    out += ",\"child\":";
    json::AppendString(&out, r.child);
  }
  if (!r.version.empty()) {
    out += ",\"version\":";
    json::AppendString(&out, r.version);
  }
  out += '}';
  return out;
}

std::string EncodeRangeResp(std::string_view bytes, std::string_view error,
                            std::string_view version, int64_t total) {
  std::string out;
  // This is a size hint only: for 10 bytes it reserves 12 + 32, while base64 takes 16, and the
  // string grows past the reserve when needed.
  out.reserve(bytes.size() / 3 * 4 + 32);
  out += RangeRespHead();
  base64::EncodeTo(bytes, &out);
  out += RangeRespTail(bytes.size(), error, version, total);
  return out;
}

std::string_view RangeRespHead() { return "{\"data\":\""; }  // base64 needs no JSON escaping

// Members come in the order size, total, version, error, each optional one only when set.
std::string RangeRespTail(size_t size, std::string_view error, std::string_view version,
                          int64_t total) {
  std::string out = "\",\"size\":";
  AppendInt(&out, static_cast<int64_t>(size));
  // A reply without bytes stays plain: no download learns its length from one.
  if (total >= 0 && size > 0) {
    out += ",\"total\":";
    AppendInt(&out, total);
  }
  if (!version.empty()) {
    out += ",\"version\":";
    json::AppendString(&out, version);
  }
  if (!error.empty()) {
    out += ",\"error\":";
    json::AppendString(&out, error);
  }
  out += '}';
  return out;
}

util::Status DecodeRangeReq(const json::Value& v, RangeReq* out) {
  static constexpr std::array<std::string_view, 5> kFields = {"cmd", "offset", "length", "child",
                                                              "version"};
  // The switch cases follow the kFields order: 0 cmd, 1 offset, 2 length, 3 child, anything else
  // version.
  return json::FillRecord(v, kFields, [out](size_t f, const json::Value& m) {
    switch (f) {
      case 0: return json::ReadString(m, "cmd", &out->cmd);
      case 1: return json::ReadInt64(m, "offset", &out->offset);
      case 2: return json::ReadInt64(m, "length", &out->length);
      case 3: return json::ReadString(m, "child", &out->child);
      default: return json::ReadString(m, "version", &out->version);
    }
  });
}

util::Status DecodeRangeResp(const json::Value& v, RangeResp* out) {
  static constexpr std::array<std::string_view, 5> kFields = {"data", "size", "error", "version",
                                                              "total"};
  // Both size and total are read as int64; data stays base64 text for the caller to decode.
  return json::FillRecord(v, kFields, [out](size_t f, const json::Value& m) {
    switch (f) {
      case 0: return json::ReadString(m, "data", &out->data);
      case 1: return json::ReadInt64(m, "size", &out->size);
      case 2: return json::ReadString(m, "error", &out->error);
      case 3: return json::ReadString(m, "version", &out->version);
      default: return json::ReadInt64(m, "total", &out->total);
    }
  });
}

util::Status DecodeResource(const json::Value& v, Resource* out) {
  // Passing no handle limits a resource to name, kind and size.
  return FillRow(v, &out->name, &out->kind, &out->size, nullptr);
}

util::Status DecodeResourcesMsg(const json::Value& v, std::vector<Resource>* out) {
  static constexpr std::array<std::string_view, 1> kFields = {"resources"};
  // The message has one field, "resources", whose rows are each decoded by DecodeResource through
  // ReadRows.
  return json::FillRecord(
      v, kFields, [out](size_t, const json::Value& m) { return ReadRows(m, out, DecodeResource); });
}

}  // namespace driverlib
