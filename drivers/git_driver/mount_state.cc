/*
 * Turns the mount state of a Git view, a repository path with a view and an optional revision,
 * into JSON text and back, and checks it. `parseMountState` takes either a bare path or a JSON
 * object read by `ReadObject`, defaults an empty view to "repository", then runs
 * `validateMountState`. `encodeMountState` writes the members in a fixed order and leaves out an
 * empty view or revision. A path whose bytes are not valid UTF-8 also travels as base64 in the
 * repositoryBytes member, and `ReadObject` restores the raw bytes from it.
 */
#include "drivers/git_driver/mount_state.h"

#include <fmt/format.h>

#include <array>

#include "util/base64.h"
#include "util/format.h"
#include "util/json.h"
#include "util/text.h"

namespace git_driver {
namespace {

// Upper and lower case are both accepted.
bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The views that take no revision; "commit" is the one view that needs one.
bool IsListView(std::string_view v) {
  for (std::string_view name : {"repository", "commits", "committed", "uncommitted", "staged",
                                "unstaged", "untracked", "conflicted"}) {
    if (v == name) return true;
  }
  return false;
}

// A JSON text holds no bytes that are not UTF-8: the writer turns each into
// U+FFFD. A repository path with such bytes travels whole beside its text, in
// base64, and is taken only where that text is what it writes as.
constexpr std::string_view kRepositoryBytes = "repositoryBytes";

// FillRecord calls back with the index of each member in kFields; repositoryBytes lands in a local
// so the path is replaced only after the check below.
util::Status ReadObject(std::string_view text, MountState* s) {
  auto doc = json::Document::Parse(text);
  if (!doc.ok()) return doc.error();
  static constexpr std::array<std::string_view, 4> kFields = {"repository", "view", "revision",
                                                              kRepositoryBytes};
  std::string exact;
  util::Status st =
      json::FillRecord(doc->root(), kFields, [s, &exact](size_t f, const json::Value& m) {
        switch (f) {
          case 0: return json::ReadString(m, "repository", &s->Repository);
          case 1: return json::ReadString(m, "view", &s->View);
          case 2: return json::ReadString(m, "revision", &s->Revision);
          default: return json::ReadString(m, kRepositoryBytes, &exact);
        }
      });
  // No repositoryBytes, or an empty one, leaves the path as the JSON text gave it.
  if (!st.ok() || exact.empty()) return st;
  auto bytes = base64::Decode(exact);
  if (!bytes.ok())
    return util::Error{
        fmt::format("cannot read member \"{}\": {}", kRepositoryBytes, bytes.text())};
  // The decoded bytes must write as the repository text: TextAsWritten yields nothing when bytes
  // already write unchanged, so value_or compares the bytes themselves. A path with a byte 0xff
  // has its text carrying U+FFFD in that place, and its decoded bytes write the same way, so the
  // raw path replaces the text.
  if (json::TextAsWritten(*bytes).value_or(*bytes) != s->Repository) {
    return util::Error{fmt::format("member \"{}\" is not the repository path", kRepositoryBytes)};
  }
  s->Repository = std::move(*bytes);
  return util::Status::Ok();
}

}  // namespace

// 40 hex characters for SHA-1 object ids, 64 for SHA-256; abbreviations are refused.
bool validObjectID(std::string_view s) {
  if (s.size() != 40 && s.size() != 64) return false;
  for (char c : s) {
    if (!IsHex(c)) return false;
  }
  return true;
}

// Checks run in order and the first failure is returned: non-empty, absolute, within
// maxGitPathBytes, no NUL, then view and revision together.
util::Status validateMountState(const MountState& s) {
  if (s.Repository.empty())
    return util::Error{"invalid Git mount state: expected a non-empty repository path"};
  if (s.Repository[0] != '/') {
    return util::Error{fmt::format("invalid Git repository path {}: expected an absolute path",
                                   util::Quote(s.Repository))};
  }
  if (s.Repository.size() > maxGitPathBytes) {
    return util::Error{fmt::format(
        "invalid Git repository path: received {} bytes, but paths are limited to {} bytes",
        s.Repository.size(), maxGitPathBytes)};
  }
  if (s.Repository.find('\0') != std::string::npos) {
    return util::Error{
        fmt::format("invalid Git repository path {}: paths cannot contain a NUL byte",
                    util::Quote(s.Repository))};
  }
  if (s.View == "commit") {
    if (!validObjectID(s.Revision)) {
      return util::Error{fmt::format(
          "invalid Git commit revision {}: expected a 40- or 64-character hexadecimal object id",
          util::Quote(s.Revision))};
    }
    return util::Status::Ok();
  }
  if (IsListView(s.View)) {
    if (!s.Revision.empty()) {
      return util::Error{
          fmt::format("invalid Git mount state for view {}: revision must be empty, got {}",
                      util::Quote(s.View), util::Quote(s.Revision))};
    }
    return util::Status::Ok();
  }
  // Any other view fails, an empty one included; parseMountState fills in "repository" before
  // calling this.
  return util::Error{
      fmt::format("invalid Git mount state view {}: expected repository, commits, commit, "
                  "committed, uncommitted, staged, "
                  "unstaged, untracked or conflicted",
                  util::Quote(s.View))};
}

util::Result<MountState> parseMountState(std::string_view document) {
  // Trimming only decides emptiness and the form; a bare path keeps the untrimmed bytes, so "/repo
  // \n" keeps its trailing blank and newline.
  const std::string_view text = util::TrimSpace(document);
  if (text.empty()) {
    return util::Error{
        "cannot open a Git repository: expected an absolute repository path or a Git mount state, "
        "received no bytes"};
  }
  MountState s;
  if (text[0] != '{') {
    // A directory's name may begin or end with white space: the path is every byte.
    s.Repository = std::string(document);
  } else if (util::Status st = ReadObject(text, &s); !st.ok()) {
    return util::Error{
        fmt::format("cannot parse the Git mount state: expected repository, view and optional "
                    "revision fields, got {} with error: {}",
                    util::Quote(text), st.text())};
  }
  // A bare path, or an object without a view, opens the summary view.
  if (s.View.empty()) s.View = "repository";
  if (util::Status st = validateMountState(s); !st.ok()) return st.error();
  return s;
}

// A path of only valid UTF-8 gives just the repository member, plus view and revision when they
// are non-empty.
std::string encodeMountState(const MountState& s) {
  std::string out = "{\"repository\":";
  json::AppendString(&out, s.Repository);
  if (!s.View.empty()) {
    out += ",\"view\":";
    json::AppendString(&out, s.View);
  }
  if (!s.Revision.empty()) {
    out += ",\"revision\":";
    json::AppendString(&out, s.Revision);
  }
  // The bytes member is written only when the path's JSON text differs from its bytes, which is
  // what ReadObject requires to take it.
  if (json::TextAsWritten(s.Repository)) {
    out += ",\"";
    out += kRepositoryBytes;
    out += "\":";
    json::AppendString(&out, base64::Encode(s.Repository));
  }
  out += '}';
  return out;
}

}  // namespace git_driver
