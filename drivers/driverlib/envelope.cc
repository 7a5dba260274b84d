/*
 * Builds the error envelope as compact JSON by appending strings, with only the message escaped,
 * and recognises one. The raw form is parsed first. The parsed root must then be an object that
 * holds the fixed apiVersion as some string value before its three members are read by name.
 */
#include "drivers/driverlib/envelope.h"

#include <array>

#include "util/json.h"
#include "util/result.h"

namespace driverlib {
namespace {

constexpr std::string_view kApiVersion = "quorvane.local/v1";
constexpr std::string_view kKind = "DriverReadError";

}  // namespace

std::string EncodeDriverReadError(std::string_view message) {
  std::string out = R"({"apiVersion":")";
  out += kApiVersion;
  out += R"(","kind":")";
  out += kKind;
  out += R"(","message":)";
  json::AppendString(&out, message);
  out += '}';
  return out;
}

DriverReadError DecodeDriverReadError(std::string_view raw) {
  auto doc = json::Document::Parse(raw);
  if (!doc.ok()) return {};
  return DecodeDriverReadError(doc->root());
}

DriverReadError DecodeDriverReadError(const json::Value& root) {
  // Large documents are rarely envelopes: without the fixed apiVersion among the
  // values, case-insensitive matching of every member name would be wasted.
  if (!root.is_object()) return {};
  bool has_version = false;
  root.ForEachMember([&](const json::Value::Member& m) {
    // Strings too short to hold the version are passed over without comparing their text.
    has_version =
        has_version || (m.value.is_string() && m.value.raw().size() >= kApiVersion.size() + 2 &&
                        m.value.str() == kApiVersion);
  });
  if (!has_version) return {};
  constexpr std::array<std::string_view, 3> kFields = {"apiVersion", "kind", "message"};
  std::array<std::string, 3> got;
  util::Status st = json::FillRecord(root, kFields, [&](size_t field, const json::Value& v) {
    return json::ReadString(v, kFields[field], &got[field]);
  });
  // A failed read, either fixed value differing, or an empty message all give the default: no
  // message and not an envelope.
  if (!st.ok() || got[0] != kApiVersion || got[1] != kKind || got[2].empty()) return {};
  return {std::move(got[2]), true};
}

}  // namespace driverlib
