#include "drivers/driverlib/messages.h"

#include <array>
#include <ostream>

#include "util/base64.h"
#include "util/json.h"

namespace driverlib {
namespace {

void AppendInt(std::string* out, int64_t v) { *out += std::to_string(v); }

void AppendResource(std::string* out, const Resource& r) {
  *out += "{\"name\":";
  json::AppendString(out, r.name);
  *out += ",\"kind\":";
  json::AppendString(out, r.kind);
  *out += ",\"size\":";
  AppendInt(out, r.size);
  *out += '}';
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Resource& r) {
  return os << "{" << r.name << " | " << r.kind << " | " << r.size << "}";
}

std::string EncodeResourcesMsg(std::span<const Resource> rows, bool present) {
  if (rows.empty()) return present ? R"({"resources":[]})" : R"({"resources":null})";
  std::string out = "{\"resources\":[";
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += ',';
    AppendResource(&out, rows[i]);
  }
  out += "]}";
  return out;
}

std::string EncodeRangeReq(const RangeReq& r) {
  std::string out = "{\"cmd\":";
  json::AppendString(&out, r.cmd);
  out += ",\"offset\":";
  AppendInt(&out, r.offset);
  out += ",\"length\":";
  AppendInt(&out, r.length);
  if (!r.child.empty()) {
    out += ",\"child\":";
    json::AppendString(&out, r.child);
  }
  out += '}';
  return out;
}

std::string EncodeRangeResp(std::string_view bytes, std::string_view error) {
  std::string out;
  out.reserve(bytes.size() / 3 * 4 + 32);
  out += RangeRespHead();
  base64::EncodeTo(bytes, &out);
  out += RangeRespTail(bytes.size(), error);
  return out;
}

std::string_view RangeRespHead() { return "{\"data\":\""; }  // base64 needs no JSON escaping

std::string RangeRespTail(size_t size, std::string_view error) {
  std::string out = "\",\"size\":";
  AppendInt(&out, static_cast<int64_t>(size));
  if (!error.empty()) {
    out += ",\"error\":";
    json::AppendString(&out, error);
  }
  out += '}';
  return out;
}

util::Status DecodeRangeReq(const json::Value& v, RangeReq* out) {
  static constexpr std::array<std::string_view, 4> kFields = {"cmd", "offset", "length", "child"};
  return json::FillRecord(v, kFields, [out](size_t f, const json::Value& m) {
    switch (f) {
      case 0: return json::ReadString(m, "cmd", &out->cmd);
      case 1: return json::ReadInt64(m, "offset", &out->offset);
      case 2: return json::ReadInt64(m, "length", &out->length);
      default: return json::ReadString(m, "child", &out->child);
    }
  });
}

util::Status DecodeRangeResp(const json::Value& v, RangeResp* out) {
  static constexpr std::array<std::string_view, 3> kFields = {"data", "size", "error"};
  return json::FillRecord(v, kFields, [out](size_t f, const json::Value& m) {
    switch (f) {
      case 0: return json::ReadString(m, "data", &out->data);
      case 1: return json::ReadInt64(m, "size", &out->size);
      default: return json::ReadString(m, "error", &out->error);
    }
  });
}

util::Status DecodeResource(const json::Value& v, Resource* out) {
  static constexpr std::array<std::string_view, 3> kFields = {"name", "kind", "size"};
  return json::FillRecord(v, kFields, [out](size_t f, const json::Value& m) {
    switch (f) {
      case 0: return json::ReadString(m, "name", &out->name);
      case 1: return json::ReadString(m, "kind", &out->kind);
      default: return json::ReadInt64(m, "size", &out->size);
    }
  });
}

util::Status DecodeResourcesMsg(const json::Value& v, std::vector<Resource>* out) {
  static constexpr std::array<std::string_view, 1> kFields = {"resources"};
  return json::FillRecord(v, kFields, [out](size_t, const json::Value& m) -> util::Status {
    if (!m.is_array()) {
      return util::Error{"cannot read member \"resources\": expected an array, got " +
                         std::string(json::TypeName(m.type()))};
    }
    out->clear();
    util::Status first;
    m.ForEachElement([&](const json::Value& e) {
      Resource r;
      util::Status s = DecodeResource(e, &r);
      if (!s.ok() && first.ok()) first = s;
      out->push_back(std::move(r));
    });
    return first;
  });
}

}  // namespace driverlib
