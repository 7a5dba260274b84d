// The JSON records of the HTTP API: request bodies read by the routes and the
// replies they write, members in wire order.
#ifndef QUORVANE_HOST_HTTP_RECORDS_H_
#define QUORVANE_HOST_HTTP_RECORDS_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/messages.h"
#include "util/json.h"
#include "util/result.h"

namespace host {

struct LoadRequest {
  std::string resId;
  std::string driver;
};
struct AutoLoadRequest {
  std::string handle;
  std::string kind;
};
struct LoadChildRequest {
  std::string handle;
  std::string kind;
  std::string driver;
};
struct UnloadRequest {
  std::string session;
};

// Fill by the member-name rule; every member is a text.
util::Status decodeLoadRequest(const json::Value& v, LoadRequest* out);
util::Status decodeAutoLoadRequest(const json::Value& v, AutoLoadRequest* out);
util::Status decodeLoadChildRequest(const json::Value& v, LoadChildRequest* out);
util::Status decodeUnloadRequest(const json::Value& v, UnloadRequest* out);

// {"resources":[...]|null}
std::string encodeListResponse(std::span<const Resource> rows);
// {"resources":[...]|null,"driver":…,"session":…}
std::string encodeLoadResponse(std::span<const Resource> rows, std::string_view driver, std::string_view session);
// {"resources":[],"driver":"leaf","session":""}: a row whose kind opens nothing.
inline constexpr std::string_view leafResponse = R"({"resources":[],"driver":"leaf","session":""})";
std::string encodeUnloadResponse(std::string_view session, bool stopped);
std::string encodeUploadResponse(std::string_view resId, int64_t size);
std::string encodeUploadSettingsResponse(int64_t maxUploadBytes, int64_t maxRetainedUploadBytes,
                                         std::string_view uploadIdleTimeout);
std::string encodeStringList(std::span<const std::string> items);

}  // namespace host

#endif  // QUORVANE_HOST_HTTP_RECORDS_H_
