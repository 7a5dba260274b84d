/*
 * Reads records out of parsed JSON. FillRecord maps each object member to a field index, by exact
 * name first and then ignoring case, and passes the value to the caller's callback. The Read*
 * helpers are meant for those callbacks: each turns a value into one C++ type or returns a uniform
 * mismatch error. Describe supplies the "got" part of every error text.
 */
#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <string>

#include "util/json.h"
#include "util/json_tape.h"
#include "util/text.h"

namespace json {

namespace {

// What a value was, for error texts: numbers with their literal (cut when long).
std::string Describe(const Value& v) {
  if (!v.is_number()) return std::string(TypeName(v.type()));
  std::string_view raw = v.raw();
  // A literal longer than 40 bytes keeps its first 40 and gains "...", so a huge number cannot
  // swell the error text.
  if (raw.size() > 40) return fmt::format("number {}...", raw.substr(0, 40));
  return fmt::format("number {}", raw);
}

// An integer literal (no fraction, no exponent) within int64.
bool ParseInteger(std::string_view s, int64_t* out) {
  int64_t v;
  // from_chars takes only an optional minus and digits, so "1.5" or "1e3" stops early and fails
  // the end check; out-of-range digits give result_out_of_range. *out is untouched on failure.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  *out = v;
  return true;
}

}  // namespace

util::Error TypeMismatch(std::string_view field, std::string_view want, const Value& got) {
  return util::Error{
      fmt::format("cannot read member \"{}\": expected {}, got {}", field, want, Describe(got))};
}

util::Status FillRecord(const Value& v, std::span<const std::string_view> fields,
                        const std::function<util::Status(size_t field, const Value&)>& fill,
                        NullMembers nulls) {
  if (v.is_null()) return {};
  if (!v.is_object())
    return util::Error{fmt::format("cannot read record: expected an object, got {}", Describe(v))};
  util::Status first;
  std::string scratch;
  v.ForEachMember([&](const Value::Member& m) {
    if (m.value.is_null() && nulls == NullMembers::kSkip) return;
    std::string_view name = Tape::KeyText(m.key, &scratch);
    size_t field = fields.size();
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i] == name) {
        field = i;
        break;
      }
    }
    // Runs only when no exact match was found, and stops at the first folded match: with fields
    // "ID" and "id", member "Id" fills "ID".
    for (size_t i = 0; field == fields.size() && i < fields.size(); ++i) {
      if (util::EqualFold(fields[i], name)) field = i;
    }
    if (field == fields.size()) return;
    util::Status st = fill(field, m.value);
    // Keeps only the first failure; later members are still filled.
    if (!st.ok() && first.ok()) first = std::move(st);
  });
  return first;
}

util::Status ReadInt64(const Value& v, std::string_view field, int64_t* out) {
  if (v.is_null()) return {};
  if (!v.is_number() || !ParseInteger(v.raw(), out))
    return TypeMismatch(field, "a signed 64-bit integer", v);
  return {};
}

util::Status ReadString(const Value& v, std::string_view field, std::string* out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return TypeMismatch(field, "a string", v);
  *out = v.str();
  return {};
}

util::Status ReadBool(const Value& v, std::string_view field, bool* out) {
  if (v.is_null()) return {};
  if (!v.is_bool()) return TypeMismatch(field, "a bool", v);
  *out = v.type() == Type::kTrue;
  return {};
}

}  // namespace json
