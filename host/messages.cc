#include "host/messages.h"

#include <array>

#include <fmt/format.h>

namespace host {

void AppendResource(std::string* out, const Resource& r) {
  *out += "{\"name\":";
  json::AppendString(out, r.name);
  *out += ",\"kind\":";
  json::AppendString(out, r.kind);
  *out += ",\"size\":";
  *out += std::to_string(r.size);
  if (!r.handle.empty()) {
    *out += ",\"handle\":";
    json::AppendString(out, r.handle);
  }
  *out += '}';
}

std::string EncodeResource(const Resource& r) {
  std::string out;
  AppendResource(&out, r);
  return out;
}

void AppendResources(std::string* out, std::span<const Resource> rows) {
  if (rows.empty()) {
    *out += "null";
    return;
  }
  *out += '[';
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) *out += ',';
    AppendResource(out, rows[i]);
  }
  *out += ']';
}

std::string EncodeResourcesMsg(std::span<const Resource> rows) {
  std::string out = "{\"resources\":";
  AppendResources(&out, rows);
  out += '}';
  return out;
}

util::Status DecodeResource(const json::Value& v, Resource* out) {
  static constexpr std::array<std::string_view, 4> kFields = {"name", "kind", "size", "handle"};
  return json::FillRecord(v, kFields, [out](size_t f, const json::Value& m) {
    switch (f) {
      case 0: return json::ReadString(m, "name", &out->name);
      case 1: return json::ReadString(m, "kind", &out->kind);
      case 2: return json::ReadInt64(m, "size", &out->size);
      default: return json::ReadString(m, "handle", &out->handle);
    }
  });
}

namespace {

util::Status ReadResources(const json::Value& v, std::vector<Resource>* out) {
  if (!v.is_array()) {
    return util::Error{fmt::format("cannot read member \"resources\": expected an array, got {}",
                                   json::TypeName(v.type()))};
  }
  out->clear();
  out->reserve(v.size());
  util::Status first;
  v.ForEachElement([&](const json::Value& e) {
    Resource r;
    util::Status st = DecodeResource(e, &r);
    if (!st.ok() && first.ok()) first = std::move(st);
    out->push_back(std::move(r));
  });
  return first;
}

}  // namespace

util::Status DecodeDriverMsg(const json::Value& v, DriverMsg* out) {
  static constexpr std::array<std::string_view, 5> kFields = {"cmd", "offset", "length", "child",
                                                              "resources"};
  return json::FillRecord(v, kFields, [out](size_t f, const json::Value& m) {
    switch (f) {
      case 0: return json::ReadString(m, "cmd", &out->cmd);
      case 1: return json::ReadInt64(m, "offset", &out->offset);
      case 2: return json::ReadInt64(m, "length", &out->length);
      case 3: return json::ReadString(m, "child", &out->child);
      default: return ReadResources(m, &out->resources);
    }
  });
}

}  // namespace host
