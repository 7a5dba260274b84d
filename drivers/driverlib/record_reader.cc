/*
 * Each field kind registers a name and a fill closure over its output pointer; FillFrom hands
 * members to those closures through json::FillRecord by field index. List kinds share
 * FillElements, and ParseAndFill and ManifestMembers start from raw text.
 */
#include "drivers/driverlib/record_reader.h"

#include <fmt/format.h>

#include <utility>

#include "drivers/driverlib/envelope.h"

namespace driverlib {

// names_ and fills_ are pushed together, so a field's index is the same in both, which the index
// lookup in FillFrom depends on.
void RecordFields::Add(std::string_view name, Fill fill) {
  names_.push_back(name);
  fills_.push_back(std::move(fill));
}

util::Status RecordFields::FillFrom(const json::Value& v) const {
  // Null members are handed to the fills as well, so each kind decides for itself what null means.
  return json::FillRecord(
      v, names_, [this](size_t f, const json::Value& m) { return fills_[f](m); },
      json::NullMembers::kFill);
}

void RecordFields::Text(std::string_view name, std::string* out) {
  Add(name, [name, out](const json::Value& v) { return json::ReadString(v, name, out); });
}

void RecordFields::Int(std::string_view name, int64_t* out) {
  Add(name, [name, out](const json::Value& v) { return json::ReadInt64(v, name, out); });
}

void RecordFields::Bool(std::string_view name, bool* out) {
  Add(name, [name, out](const json::Value& v) { return json::ReadBool(v, name, out); });
}

void RecordFields::OptionalInt(std::string_view name, std::optional<int64_t>* out) {
  Add(name, [name, out](const json::Value& v) {
    if (v.is_null()) {
      out->reset();
      return util::Status();
    }
    // An absent optional becomes 0 before reading, so a member of the wrong type still makes it
    // present; one already set keeps its value on failure.
    if (!*out) *out = 0;
    return json::ReadInt64(v, name, &**out);
  });
}

void RecordFields::OptionalBool(std::string_view name, std::optional<bool>* out) {
  Add(name, [name, out](const json::Value& v) {
    if (v.is_null()) {
      out->reset();
      return util::Status();
    }
    if (!*out) *out = false;
    return json::ReadBool(v, name, &**out);
  });
}

void RecordFields::Raw(std::string_view name, std::optional<std::string>* out) {
  // Any value, null included, is kept as its raw JSON text; this fill never fails.
  Add(name, [out](const json::Value& v) {
    *out = std::string(v.raw());
    return util::Status();
  });
}

void RecordFields::TextList(std::string_view name, std::vector<std::string>* out) {
  Add(name, [name, out](const json::Value& v) {
    // The list is emptied first, and each element is appended before it is read, so an element
    // that fails stays in its place as an empty string.
    return FillElements(
        v, name, [out] { out->clear(); },
        [name, out](const json::Value& e) {
          return json::ReadString(e, name, &out->emplace_back());
        });
  });
}

void RecordFields::TextMap(std::string_view name, StringTable* out) {
  Add(name, [name, out](const json::Value& v) -> util::Status {
    if (v.is_null()) {
      out->clear();
      return {};
    }
    if (!v.is_object()) return json::TypeMismatch(name, "an object", v);
    util::Status first;
    v.ForEachMember([&](const json::Value::Member& m) {
      // The entry is created if absent, so a key whose value fails still appears in the map, with
      // the empty text.
      std::string& entry = (*out)[m.key.str()];
      entry.clear();  // a repeated key reads afresh
      util::Status st = json::ReadString(m.value, name, &entry);
      if (!st.ok() && first.ok()) first = std::move(st);
    });
    return first;
  });
}

util::Status RecordFields::FillElements(const json::Value& v, std::string_view name,
                                        const std::function<void()>& clear, const Fill& element) {
  // Clearing comes before the type check, so null leaves an empty list and a non-array fails with
  // the list already emptied.
  clear();
  if (v.is_null()) return {};
  if (!v.is_array()) return json::TypeMismatch(name, "an array", v);
  util::Status first;
  v.ForEachElement([&](const json::Value& e) {
    util::Status st = element(e);
    if (!st.ok() && first.ok()) first = std::move(st);
  });
  return first;
}

util::Status ParseAndFill(std::string_view text, const RecordFields::Fill& fill) {
  util::Result<json::Document> doc = json::Document::Parse(text);
  if (!doc.ok()) return doc.status();
  return fill(doc->root());
}

util::Result<RawTable> ManifestMembers(std::string_view document, std::string_view what) {
  // The error envelope is tried before parsing, so its own message is returned instead of a parse
  // error.
  if (DriverReadError e = DecodeDriverReadError(document); e.is_envelope)
    return util::Error{std::move(e.message)};
  RawTable members = RawObject(document);
  if (members.empty()) {
    return util::Error{
        fmt::format("cannot parse the {} manifest: expected a JSON object from kubectl get -o "
                    "json, got {} bytes that do not "
                    "decode as one",
                    what, document.size())};
  }
  return members;
}

}  // namespace driverlib
