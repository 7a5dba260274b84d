// The JSON records of the HTTP API: request bodies read by the routes and the
// replies they write, members in wire order.
#ifndef QUORVANE_HOST_API_RECORDS_H_
#define QUORVANE_HOST_API_RECORDS_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/listing.h"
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

// Replies, each written by `encode` compactly with its members in this order.
// Rows are viewed, not copied: the caller keeps them until encoded; none is null.
struct ListResponse {
  std::span<const Resource> resources;
};
struct LoadResponse {
  std::span<const Resource> resources;
  std::string driver;
  std::string session;
};
// A LoadResponse written straight from a listing as the Store keeps it, with
// room for the newline that replyJSON adds.
struct ListingResponse {
  const Listing& resources;
  std::string driver;
  std::string session;
};
// {"resources":[],"driver":"leaf","session":""}: a row whose kind opens nothing.
inline constexpr std::string_view leafResponse = R"({"resources":[],"driver":"leaf","session":""})";
struct UnloadResponse {
  std::string session;
  bool stopped = false;
};
struct UploadResponse {
  std::string resId;  // "res_id"
  int64_t size = 0;
};
inline constexpr std::string_view uploadExplanation =
    "Each upload must fit the per-file limit. Quorvane evicts the least recently used inactive "
    "uploads to stay "
    "within the retained-memory limit; unloading a preview releases its bytes and handles "
    "immediately.";
struct UploadSettingsResponse {
  int64_t maxUploadBytes = 0;
  int64_t maxRetainedUploadBytes = 0;
  std::string uploadIdleTimeout;  // in duration form
  std::string explanation = std::string(uploadExplanation);
};

std::string encode(const ListResponse& r);
std::string encode(const LoadResponse& r);
std::string encode(const ListingResponse& r);
// The bytes of encode(r) around its rows, for a reply written in pieces.
inline constexpr std::string_view listingResponseHead = R"({"resources":)";
std::string listingResponseTail(const ListingResponse& r);
std::string encode(const UnloadResponse& r);
std::string encode(const UploadResponse& r);
std::string encode(const UploadSettingsResponse& r);

std::string encodeStringList(std::span<const std::string> items);

}  // namespace host

#endif  // QUORVANE_HOST_API_RECORDS_H_
