// The pieces every document view is built from: "kv" leaves, openable "json"
// sections, counts, container rows, and members picked out of raw JSON. None of
// them fails: a missing or malformed part of a document makes the piece absent.
//
// Bytes put into the children table are views of the raw JSON passed in, so the
// caller keeps that text alive (the document itself, or Listing::Keep).
#ifndef QUORVANE_DRIVERS_DRIVERLIB_VIEWS_H_
#define QUORVANE_DRIVERS_DRIVERLIB_VIEWS_H_

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "drivers/driverlib/messages.h"
#include "drivers/driverlib/runtime.h"

namespace driverlib {

// An object's members: decoded name → raw value (views of the parsed text);
// the last of duplicate names wins. Iterates in ascending byte order.
using RawTable = std::map<std::string, std::string_view>;

// Plain text → text, such as labels or container states by name.
using StringTable = std::unordered_map<std::string, std::string>;

// {label + ": " + value, "kv", byte count of value}.
Resource KV(std::string_view label, std::string_view value);

// Appends KV(name, value) unless value is empty.
void AppendKV(std::vector<Resource>* rows, std::string_view name, std::string_view value);

// Appends the decimal count under `name` when it is present (zero included).
void AppendCount(std::vector<Resource>* rows, std::string_view name, std::optional<int64_t> value);

// The value without Unicode white space at either end.
std::string_view TrimmedBytes(std::string_view value);

struct SectionRow {
  Resource row;            // {name, "json", size of bytes}
  std::string_view bytes;  // the trimmed value
};

// An openable row for a value whose first non-blank byte opens an object or an
// array (well-formed or not); nothing for scalars and blank text.
std::optional<SectionRow> Section(std::string_view name, std::string_view value);

// Appends Section(name, value) and its bytes, when there is one.
void AppendSection(std::vector<Resource>* rows, Children* children, std::string_view name,
                   std::string_view value);

// The members of a JSON object; empty for anything else (null, arrays, broken text).
RawTable RawObject(std::string_view value);

// A member's raw value (null as the four bytes "null"), or nothing.
std::optional<std::string_view> RawField(const RawTable& table, std::string_view key);

// Follows keys through nested objects; nothing when a key is missing, when a
// value on the way is not an object, or when no keys are given.
std::optional<std::string_view> RawAtPath(const RawTable& table,
                                          std::span<const std::string_view> keys);
inline std::optional<std::string_view> RawAtPath(const RawTable& table,
                                                 std::initializer_list<std::string_view> keys) {
  return RawAtPath(table, std::span<const std::string_view>(keys.begin(), keys.size()));
}

// The table's keys in ascending byte order.
std::vector<std::string> SortedStringKeys(const StringTable& table);

// One element of a container list; other members are ignored.
struct ContainerSummary {
  std::string name;
  std::string image;
};

// One "json" row per container, labelled "container <name>: <image>" plus
// " (<status>)" when status_by_name has the name. A list that is not an array of
// objects with string names and images adds nothing at all.
void AppendContainers(std::vector<Resource>* rows, Children* children,
                      std::string_view container_list, const StringTable& status_by_name);

}  // namespace driverlib

#endif  // QUORVANE_DRIVERS_DRIVERLIB_VIEWS_H_
