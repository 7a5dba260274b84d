/*
 * Lists a config map or secret manifest. Kind, type and, when present, immutability become
 * key-value rows. Each data and binaryData entry then gets one row with its bytes served as a
 * child, followed by the whole manifest as a section. buildConfigView first turns an error
 * envelope into an error, then reads the manifest strictly, and appendEntry decodes base64 where
 * the kind or map calls for it.
 */
#include "drivers/k8s_configmap_driver/k8s_configmap_driver.h"

#include <fmt/format.h>

#include "drivers/driverlib/envelope.h"
#include "drivers/driverlib/views.h"
#include "util/base64.h"
#include "util/text.h"

namespace k8s_configmap_driver {

void ConfigManifest::Fields(driverlib::RecordFields& f) {
  f.Text("kind", &Kind);
  f.Text("type", &Type);
  f.OptionalBool("immutable", &Immutable);
  f.TextMap("data", &Data);
  f.TextMap("binaryData", &BinaryData);
}

void Run() { driverlib::Run("ConfigMap driver", buildConfigView); }

void appendEntry(driverlib::Listing* out, const std::string& key, std::string_view value,
                 bool is_base64) {
  std::string bytes(value);
  if (is_base64) {
    util::Result<std::string> decoded = base64::Decode(value);
    if (!decoded.ok()) {
      out->rows.push_back(
          {fmt::format("{}: expected base64 data, got decode error: {}", key, decoded.text()),
           "error", 0});
      // A failed decode serves no child, so a same-named data child served earlier stays in place.
      return;
    }
    bytes = std::move(decoded).value();
  }
  // The row size is the byte count after decoding, and bytes that are not valid UTF-8 make a
  // "file" row.
  const char* kind = util::ValidUtf8(bytes) ? "text" : "file";
  out->rows.push_back({key, kind, static_cast<int64_t>(bytes.size())});
  // Children are keyed by entry name. A binaryData entry therefore replaces a data entry's child
  // with the same key, while both rows stay.
  out->children[key] = out->Keep(std::move(bytes));
}

util::Result<driverlib::Listing> buildConfigView(std::string_view document) {
  if (driverlib::DriverReadError e = driverlib::DecodeDriverReadError(document); e.is_envelope) {
    return util::Error{std::move(e.message)};
  }
  ConfigManifest m;
  if (util::Status st = driverlib::ReadStrict(document, &m); !st.ok()) {
    return util::Error{
        fmt::format("cannot parse the configmap or secret manifest: expected a JSON object from "
                    "kubectl get -o json, got {} "
                    "bytes with error: {}",
                    document.size(), st.text())};
  }
  driverlib::Listing out;
  driverlib::AppendKV(&out.rows, "kind", m.Kind);
  driverlib::AppendKV(&out.rows, "type", m.Type);
  if (m.Immutable) driverlib::AppendKV(&out.rows, "immutable", *m.Immutable ? "true" : "false");
  // Exact comparison: a kind of "secret" keeps its data values as plain text.
  const bool values_are_base64 = m.Kind == "Secret";
  for (const std::string& key : driverlib::SortedStringKeys(m.Data)) {
    appendEntry(&out, key, m.Data.at(key), values_are_base64);
  }
  for (const std::string& key : driverlib::SortedStringKeys(m.BinaryData)) {
    appendEntry(&out, key, m.BinaryData.at(key), true);
  }
  driverlib::AppendSection(&out.rows, &out.children, "[manifest]", document);
  return out;
}

}  // namespace k8s_configmap_driver
