// The host's side of the host–driver messages, and its row as the HTTP API sends it.
#ifndef QUORVANE_HOST_MESSAGES_H_
#define QUORVANE_HOST_MESSAGES_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/driverlib/messages.h"
#include "util/json.h"
#include "util/result.h"

namespace host {

// One row of a listing; "handle" is the host's own id, left out when empty.
struct Resource {
  std::string name;
  std::string kind;
  int64_t size = 0;
  std::string handle;
  bool operator==(const Resource&) const = default;
};

// The range messages have one wire form on both sides, so one declaration.
using RangeReq = driverlib::RangeReq;
using RangeResp = driverlib::RangeResp;
using driverlib::DecodeRangeResp;
using driverlib::EncodeRangeReq;
using driverlib::EncodeRangeResp;

// A listing. No rows is written as null, never as [].
struct ResourcesMsg {
  std::vector<Resource> resources;
};

// Every message a driver writes while it loads: a document request or its listing.
struct DriverMsg {
  std::string cmd;
  int64_t offset = 0;
  int64_t length = 0;
  std::string child;
  std::vector<Resource> resources;  // null, [] and absent all give none
};

// Compact JSON, members in wire order.
void AppendResource(std::string* out, const Resource& r);
std::string EncodeResource(const Resource& r);
// {"resources":[...]}, or {"resources":null} when there are no rows.
std::string EncodeResourcesMsg(std::span<const Resource> rows);
// The rows alone: [...] or null when there are none.
void AppendResources(std::string* out, std::span<const Resource> rows);

// Fill by the member-name rule. A member of the wrong type fails the read; a
// JSON null message reads as one without members.
util::Status DecodeResource(const json::Value& v, Resource* out);
util::Status DecodeDriverMsg(const json::Value& v, DriverMsg* out);

}  // namespace host

#endif  // QUORVANE_HOST_MESSAGES_H_
