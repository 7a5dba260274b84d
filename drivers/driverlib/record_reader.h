// Records read out of Kubernetes manifests. A record names its fields once, in
// a member `void Fields(RecordFields&)`; that one description serves both the
// lenient views, which keep whatever fits and leave the rest empty, and the
// strict reader, which fails on the first member that does not fit.
//
// A member fills the field of exactly its name, else the one whose name differs
// from it only in letter case; other members are ignored, and a later member
// overwrites an earlier one. What fits each field:
//   Text                       a JSON string (bytes that are not UTF-8 read as U+FFFD)
//   Int                        an integer literal within the signed 64-bit range
//   Bool                       true or false
//   OptionalInt, OptionalBool  as Int and Bool; a member that is there but does
//                              not fit still makes the field present, with 0 or false
//   Raw                        any value, kept as its JSON text ("null" included)
//   TextList, List             an array; an element that does not fit reads as an
//                              empty element in its place
//   TextMap                    an object of texts; an entry that does not fit reads
//                              as the empty text
//   Record                     an object
// A field whose member does not fit keeps its empty value, and the other members
// are still read. JSON null leaves a field as it was, except that it makes an
// optional absent, empties a list or map, and is the text "null" for Raw.
#ifndef QUORVANE_DRIVERS_DRIVERLIB_RECORD_READER_H_
#define QUORVANE_DRIVERS_DRIVERLIB_RECORD_READER_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/driverlib/views.h"
#include "util/json.h"
#include "util/result.h"

namespace driverlib {

// The fields of one record, described by its Fields member. Names are kept as
// views, so they are string literals.
class RecordFields {
 public:
  using Fill = std::function<util::Status(const json::Value&)>;

  void Text(std::string_view name, std::string* out);
  void Int(std::string_view name, int64_t* out);
  void Bool(std::string_view name, bool* out);
  void OptionalInt(std::string_view name, std::optional<int64_t>* out);
  void OptionalBool(std::string_view name, std::optional<bool>* out);
  void Raw(std::string_view name, std::optional<std::string>* out);
  void TextList(std::string_view name, std::vector<std::string>* out);
  void TextMap(std::string_view name, StringTable* out);

  template <class R>
  void Record(std::string_view name, R* out) {
    Add(name, [out](const json::Value& v) { return FillFrom(v, out); });
  }

  template <class R>
  void List(std::string_view name, std::vector<R>* out) {
    Add(name, [name, out](const json::Value& v) { return FillFrom(v, name, out); });
  }

  // Fills the described fields from `v`, an object or null; every member is
  // read, and the first that did not fit is returned.
  util::Status FillFrom(const json::Value& v) const;

  template <class R>
  static util::Status FillFrom(const json::Value& v, R* out) {
    RecordFields fields;
    out->Fields(fields);
    return fields.FillFrom(v);
  }

  // A list of records from `v`, an array or null; `name` is for the error text.
  template <class R>
  static util::Status FillFrom(const json::Value& v, std::string_view name, std::vector<R>* out) {
    return FillElements(
        v, name, [out] { out->clear(); },
        [out](const json::Value& e) { return FillFrom(e, &out->emplace_back()); });
  }

 private:
  void Add(std::string_view name, Fill fill);
  // Null clears; anything but an array fails; each element goes to `element`.
  static util::Status FillElements(const json::Value& v, std::string_view name,
                                   const std::function<void()>& clear, const Fill& element);

  std::vector<std::string_view> names_;
  std::vector<Fill> fills_;
};

// Parses `text` as one JSON value and fills through `fill`; the parser's error
// when it is not one.
util::Status ParseAndFill(std::string_view text, const RecordFields::Fill& fill);

// A record from a member's raw JSON, as the views read it: absent, null or
// anything that is not an object gives an empty record, and members that do not
// fit are left empty without complaint.
template <class R>
R ReadLenient(std::optional<std::string_view> raw) {
  R out{};
  if (raw) {
    // Lenient: what does not parse or fit stays empty, so the error is dropped.
    (void)ParseAndFill(*raw,
                       [&out](const json::Value& v) { return RecordFields::FillFrom(v, &out); });
  }
  return out;
}

// A list of records from a member's raw JSON, as the views read it: anything
// but an array gives no records, and an element that is not an object gives an
// empty record in its place.
template <class R>
std::vector<R> ReadLenientList(std::optional<std::string_view> raw) {
  std::vector<R> out;
  if (raw) {
    // Lenient, as above.
    (void)ParseAndFill(
        *raw, [&out](const json::Value& v) { return RecordFields::FillFrom(v, "", &out); });
  }
  return out;
}

// A record from a whole document that must be one JSON object or null (white
// space around it allowed) whose described members all fit. The error is the
// JSON reader's description of what it refused.
template <class R>
util::Status ReadStrict(std::string_view text, R* out) {
  return ParseAndFill(text, [out](const json::Value& v) { return RecordFields::FillFrom(v, out); });
}

// The top-level members of an object's manifest as the views take it: the
// error envelope fails with its own message; a document without members (blank,
// not JSON, null, not an object, "{}") fails with "cannot parse the <what>
// manifest: expected a JSON object from kubectl get -o json, got <n> bytes that
// do not decode as one", n counting every byte received.
util::Result<RawTable> ManifestMembers(std::string_view document, std::string_view what);

}  // namespace driverlib

#endif  // QUORVANE_DRIVERS_DRIVERLIB_RECORD_READER_H_
