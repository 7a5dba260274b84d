// The JSON tree listing: one row per member or element of a document, containers
// openable one level down, scalars shown in their row's name.
#ifndef QUORVANE_DRIVERS_DRIVERLIB_JSON_TREE_H_
#define QUORVANE_DRIVERS_DRIVERLIB_JSON_TREE_H_

#include <string>
#include <string_view>

#include "drivers/driverlib/messages.h"
#include "drivers/driverlib/runtime.h"
#include "drivers/driverlib/views.h"
#include "util/result.h"

namespace driverlib {

// The JSON driver's list operation. An error envelope lists as its message;
// otherwise the document is listed as an object, an array or one scalar.
// The bytes served for rows are views of `document`.
util::Result<Listing> ListGenericJSON(std::string_view document);
// The same with an object's rows left to the listing's `more_rows`, made as
// the listing is written rather than held.
util::Result<Listing> ListGenericJSONStreamed(std::string_view document);

// "object", "array" or "scalar", from the first non-blank byte alone.
std::string_view ClassifyJSON(std::string_view raw);

// A scalar as a row name shows it: a non-empty JSON string decoded, anything
// else (numbers as written, "", null, broken text) trimmed but unchanged.
std::string RenderScalar(std::string_view value);

// The members of a document that must be exactly one JSON object.
util::Result<RawTable> TopFields(std::string_view document);

struct ChildRow {
  Resource row;
  bool servable = false;  // a container, served as its trimmed raw text
};

// {key, "json", size} for containers, {key + ": " + RenderScalar(value), "kv", size}
// for scalars; size is the trimmed value's byte count.
ChildRow DescribeChild(std::string_view key, std::string_view value);

util::Result<Listing> listObjectFields(std::string_view document);
util::Result<Listing> listArrayElements(std::string_view document);
util::Result<Listing> listScalar(std::string_view document);

}  // namespace driverlib

#endif  // QUORVANE_DRIVERS_DRIVERLIB_JSON_TREE_H_
