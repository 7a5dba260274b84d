/*
 * Decodes the API's request bodies and encodes its replies as compact JSON built by appending
 * text. Each decoder pairs an array of member names with an array of field pointers in the same
 * order, and every member is read as a string. Each string value in a reply goes through
 * json::AppendString. A ListingResponse is written from its listing's own JSON, and it shares its
 * closing members, appendLoadEnd, with the tail of the streamed reply.
 */
#include "host/api_records.h"

#include <fmt/format.h>

#include <array>

namespace host {
namespace {

// Fills text fields by the member-name rule.
util::Status fillStrings(const json::Value& v, std::span<const std::string_view> names,
                         std::span<std::string* const> fields) {
  // FillRecord passes the index of a member's name, and that index picks the field. The two arrays
  // must therefore have the same length and order.
  return json::FillRecord(v, names, [&](size_t i, const json::Value& m) {
    return json::ReadString(m, names[i], fields[i]);
  });
}

}  // namespace

util::Status decodeLoadRequest(const json::Value& v, LoadRequest* out) {
  static constexpr std::array<std::string_view, 2> names = {"res_id", "driver"};
  // The order follows `names`: "res_id" fills resId, and "driver" fills driver.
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

std::string encode(const ListResponse& r) {
  std::string out = R"({"resources":)";
  AppendResources(&out, r.resources);
  out += '}';
  return out;
}

namespace {

// The members of a LoadResponse after its rows.
void appendLoadEnd(std::string* out, std::string_view driver, std::string_view session) {
  *out += R"(,"driver":)";
  json::AppendString(out, driver);
  *out += R"(,"session":)";
  json::AppendString(out, session);
  *out += '}';
}

}  // namespace

std::string encode(const LoadResponse& r) {
  std::string out = R"({"resources":)";
  AppendResources(&out, r.resources);
  appendLoadEnd(&out, r.driver, r.session);
  return out;
}

std::string encode(const ListingResponse& r) {
  std::string out;
  // The 64 extra bytes cover the fixed member names and quotes. Escaping in the strings can still
  // make the reply grow past this.
  out.reserve(r.resources.jsonSize() + r.driver.size() + r.session.size() + 64);
  out += listingResponseHead;
  r.resources.appendJSON(&out);
  appendLoadEnd(&out, r.driver, r.session);
  return out;
}

// These bytes are the ones encode writes after the rows, so head, rows and tail together equal
// encode(r) for the streamed reply.
std::string listingResponseTail(const ListingResponse& r) {
  std::string out;
  appendLoadEnd(&out, r.driver, r.session);
  return out;
}

std::string encode(const UnloadResponse& r) {
  std::string out = R"({"session":)";
  json::AppendString(&out, r.session);
  // The boolean and the closing brace are appended as one literal.
  out += r.stopped ? R"(,"stopped":true})" : R"(,"stopped":false})";
  return out;
}

std::string encode(const UploadResponse& r) {
  std::string out = R"({"res_id":)";
  json::AppendString(&out, r.resId);
  // In fmt, "}}" is a literal brace, so a size of 42 gives ,"size":42}.
  out += fmt::format(R"(,"size":{}}})", r.size);
  return out;
}

std::string encode(const UploadSettingsResponse& r) {
  // The leading "{{" is fmt's literal open brace. Both limits are written as bare numbers and the
  // timeout as a string.
  std::string out = fmt::format(
      R"({{"max_upload_bytes":{},"max_retained_upload_bytes":{},"upload_idle_timeout":)",
      r.maxUploadBytes, r.maxRetainedUploadBytes);
  json::AppendString(&out, r.uploadIdleTimeout);
  out += R"(,"explanation":)";
  json::AppendString(&out, r.explanation);
  out += '}';
  return out;
}

std::string encodeStringList(std::span<const std::string> items) {
  // An empty span gives [].
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    json::AppendString(&out, items[i]);
  }
  out += ']';
  return out;
}

}  // namespace host
