/*
 * Encodes resource rows and listings as compact JSON and decodes a driver's messages into
 * DriverMsg. The per-row work is done by driverlib's AppendRow and FillRow; the listing functions
 * here add the brackets, commas and the null form.
 */
#include "host/messages.h"

#include <fmt/format.h>

#include <array>

namespace host {

void AppendResource(std::string* out, const Resource& r) {
  driverlib::AppendRow(out, r.name, r.kind, r.size, r.handle);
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
  // Commas go before every row except the first, so no trailing comma is written.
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

// The fields are filled in place, so members the message lacks keep the values *out already had.
util::Status DecodeResource(const json::Value& v, Resource* out) {
  return driverlib::FillRow(v, &out->name, &out->kind, &out->size, &out->handle);
}

util::Status DecodeDriverMsg(const json::Value& v, DriverMsg* out) {
  static constexpr std::array<std::string_view, 5> kFields = {"cmd", "offset", "length", "child",
                                                              "resources"};
  // FillRecord passes each member's index in kFields, so the cases must follow the kFields order;
  // index 4, "resources", falls to the default case.
  return json::FillRecord(v, kFields, [out](size_t f, const json::Value& m) {
    switch (f) {
      case 0: return json::ReadString(m, "cmd", &out->cmd);
      case 1: return json::ReadInt64(m, "offset", &out->offset);
      case 2: return json::ReadInt64(m, "length", &out->length);
      case 3: return json::ReadString(m, "child", &out->child);
      default: return driverlib::ReadRows(m, &out->resources, DecodeResource);
    }
  });
}

}  // namespace host
