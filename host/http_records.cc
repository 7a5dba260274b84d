/*
 * Turns request bodies into records by pairing a fixed list of member names with the string fields
 * they fill. Builds reply bodies by appending JSON pieces in wire order, with every text escaped
 * by AppendString.
 */
#include "host/http_records.h"

#include <array>

#include <fmt/format.h>

namespace host {
namespace {

// Sent verbatim, as an escaped JSON string, in the upload-settings reply.
constexpr std::string_view kUploadExplanation =
    "Each upload must fit the per-file limit. Quorvane evicts the least recently used inactive uploads to stay "
    "within the retained-memory limit; unloading a preview releases its bytes and handles immediately.";

// Fills text fields by the member-name rule.
util::Status fillStrings(const json::Value& v, std::span<const std::string_view> names,
                         std::span<std::string* const> fields) {
  // Names and fields are parallel arrays: the member read for names[i] lands in fields[i], so both
  // must list the members in the same order.
  return json::FillRecord(v, names,
                          [&](size_t i, const json::Value& m) { return json::ReadString(m, names[i], fields[i]); });
}

}  // namespace

util::Status decodeLoadRequest(const json::Value& v, LoadRequest* out) {
  static constexpr std::array<std::string_view, 2> names = {"res_id", "driver"};
  // Built on each call, unlike the static names, because it points into this call's `out`.
  const std::array<std::string*, 2> fields = {&out->resId, &out->driver};
  return fillStrings(v, names, fields);
}

util::Status decodeAutoLoadRequest(const json::Value& v, AutoLoadRequest* out) {
  static constexpr std::array<std::string_view, 2> names = {"handle", "kind"};
  const std::array<std::string*, 2> fields = {&out->handle, &out->kind};
  return fillStrings(v, names, fields);
}

util::Status decodeLoadChildRequest(const json::Value& v, LoadChildRequest* out) {
  static constexpr std::array<std::string_view, 3> names = {"handle", "kind", "driver"};
  const std::array<std::string*, 3> fields = {&out->handle, &out->kind, &out->driver};
  return fillStrings(v, names, fields);
}

util::Status decodeUnloadRequest(const json::Value& v, UnloadRequest* out) {
  static constexpr std::array<std::string_view, 1> names = {"session"};
  const std::array<std::string*, 1> fields = {&out->session};
  return fillStrings(v, names, fields);
}

std::string encodeListResponse(std::span<const Resource> rows) {
  std::string out = R"({"resources":)";
  AppendResources(&out, rows);
  out += '}';
  return out;
}

std::string encodeLoadResponse(std::span<const Resource> rows, std::string_view driver, std::string_view session) {
  std::string out = R"({"resources":)";
  AppendResources(&out, rows);
  out += R"(,"driver":)";
  json::AppendString(&out, driver);
  out += R"(,"session":)";
  json::AppendString(&out, session);
  out += '}';
  return out;
}

std::string encodeUnloadResponse(std::string_view session, bool stopped) {
  std::string out = R"({"session":)";
  json::AppendString(&out, session);
  // Booleans are written as fixed literals, so no formatting step is involved.
  out += stopped ? R"(,"stopped":true})" : R"(,"stopped":false})";
  return out;
}

std::string encodeUploadResponse(std::string_view resId, int64_t size) {
  std::string out = R"({"res_id":)";
  json::AppendString(&out, resId);
  // In fmt, "}}" writes a single '}'. A size of 42 gives the tail ,"size":42}.
  out += fmt::format(R"(,"size":{}}})", size);
  return out;
}

std::string encodeUploadSettingsResponse(int64_t maxUploadBytes, int64_t maxRetainedUploadBytes,
                                         std::string_view uploadIdleTimeout) {
  // "{{" writes a literal '{'. With 100 and 200 this gives
  // {"max_upload_bytes":100,"max_retained_upload_bytes":200,"upload_idle_timeout": and the escaped
  // timeout text follows.
  std::string out = fmt::format(R"({{"max_upload_bytes":{},"max_retained_upload_bytes":{},"upload_idle_timeout":)",
                                maxUploadBytes, maxRetainedUploadBytes);
  json::AppendString(&out, uploadIdleTimeout);
  out += R"(,"explanation":)";
  json::AppendString(&out, kUploadExplanation);
  out += '}';
  return out;
}

std::string encodeStringList(std::span<const std::string> items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    // A comma goes before every item but the first. An empty span gives "[]", and {"a","b"} gives
    // ["a","b"].
    if (i > 0) out += ',';
    json::AppendString(&out, items[i]);
  }
  out += ']';
  return out;
}

}  // namespace host
