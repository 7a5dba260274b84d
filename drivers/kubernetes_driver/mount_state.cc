/*
 * Converts the Kubernetes mount state between its JSON text and the MountState struct.
 * parseMountState trims the document and treats a blank one as the empty state. Otherwise it reads
 * the four known members through json::FillRecord, then checks that the members form a level, then
 * checks each selection with validateSelection. encodeMountState writes the members back in a
 * fixed order and leaves out empty strings and a false cluster, so a valid state parses back equal
 * to itself.
 */
#include "drivers/kubernetes_driver/mount_state.h"

#include <fmt/format.h>

#include <array>

#include "drivers/kubernetes_driver/kubectl_runner.h"
#include "util/format.h"
#include "util/json.h"
#include "util/text.h"

namespace kubernetes_driver {

util::Result<MountState> parseMountState(std::string_view document) {
  const std::string_view text = util::TrimSpace(document);
  MountState s;
  // A blank document returns here before any JSON parsing, so it gives the contexts level with
  // every member empty rather than a parse error.
  if (text.empty()) return s;
  // Every reader failure gets this fixed prefix quoting the trimmed text, followed by the reader's
  // own wording, and the tests match only the prefix.
  auto fail = [&](std::string_view why) {
    return util::Error{
        fmt::format("cannot parse the kubernetes mount state: expected a JSON object with optional "
                    "context, namespace, cluster "
                    "and type fields, got {} with error: {}",
                    util::Quote(text), why)};
  };
  auto doc = json::Document::Parse(text);
  if (!doc.ok()) return fail(doc.text());
  static constexpr std::array<std::string_view, 4> kFields = {"context", "namespace", "cluster",
                                                              "type"};
  // The callback gets the index into kFields of each member found, so the switch cases must follow
  // kFields' order; index 2 is the only boolean, and the default handles index 3.
  util::Status filled = json::FillRecord(doc->root(), kFields, [&](size_t f, const json::Value& v) {
    switch (f) {
      case 0: return json::ReadString(v, "context", &s.Context);
      case 1: return json::ReadString(v, "namespace", &s.Namespace);
      case 2: return json::ReadBool(v, "cluster", &s.Cluster);
      default: return json::ReadString(v, "type", &s.Type);
    }
  });
  if (!filled.ok()) return fail(filled.text());

  const std::string quoted = util::Quote(text);
  // The level checks run before the selection limits, so a state that breaks both reports the
  // level error. For example, {"namespace":"n","cluster":true} fails here even though it also
  // lacks a context.
  if (!s.Namespace.empty() && s.Cluster) {
    return util::Error{fmt::format(
        "invalid kubernetes mount state {}: namespace and cluster scope are mutually exclusive",
        quoted)};
  }
  if ((!s.Namespace.empty() || s.Cluster || !s.Type.empty()) && s.Context.empty()) {
    return util::Error{fmt::format(
        "invalid kubernetes mount state {}: namespace, cluster and type all require a context",
        quoted)};
  }
  // By this point a context is present and the two scopes are not both set, so a type needs
  // exactly one of them.
  if (!s.Type.empty() && s.Namespace.empty() && !s.Cluster) {
    return util::Error{
        fmt::format("invalid kubernetes mount state {}: a resource type requires either a "
                    "namespace or cluster scope",
                    quoted)};
  }
  // Empty selections are checked too; the tests show a NUL byte in the context and a 4097-byte
  // namespace both refused at this stage.
  if (util::Status v = validateSelection(s.Context, "context"); !v.ok()) return v.error();
  if (util::Status v = validateSelection(s.Namespace, "namespace"); !v.ok()) return v.error();
  if (util::Status v = validateSelection(s.Type, "type"); !v.ok()) return v.error();
  return s;
}

// Writes only the members that are set, in the order context, namespace, cluster, type, so a
// default MountState gives "{}".
util::Result<std::string> encodeMountState(const MountState& s) {
  std::string out = "{";
  auto member = [&](std::string_view name) {
    // Until the first member is written, out holds only "{", so a size above 1 means a comma
    // separator is needed.
    if (out.size() > 1) out += ',';
    json::AppendString(&out, name);
    out += ':';
  };
  if (!s.Context.empty()) {
    member("context");
    json::AppendString(&out, s.Context);
  }
  if (!s.Namespace.empty()) {
    member("namespace");
    json::AppendString(&out, s.Namespace);
  }
  if (s.Cluster) {
    member("cluster");
    out += "true";
  }
  if (!s.Type.empty()) {
    member("type");
    json::AppendString(&out, s.Type);
  }
  out += '}';
  return out;
}

}  // namespace kubernetes_driver
