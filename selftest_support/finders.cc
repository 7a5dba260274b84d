/*
 * Implements the row lookups the self-test checks use. findResource scans a listing for the first
 * row with an exact name and kind. handleOfRow turns a found row's handle string into the
 * ChildHandle the Store holds, and findResourceHandle chains the two. rowsText renders a listing
 * for failure messages.
 */
#include "selftest_support/finders.h"

#include <fmt/format.h>

namespace selftest_support {

util::Result<host::Resource> findResource(std::span<const host::Resource> resources,
                                          std::string_view name, std::string_view kind) {
  for (const host::Resource& r : resources) {
    // An empty kind skips the kind test; the first match wins, so duplicates resolve to the
    // earliest row.
    if (r.name == name && (kind.empty() || r.kind == kind)) return r;
  }
  // The error gives only the listing's size, not its rows.
  return util::Error{fmt::format("resource not found: expected name {} kind {} in {} resources",
                                 name, kind, resources.size())};
}

util::Result<host::ChildHandle> handleOfRow(host::Store& store, const host::Resource& row,
                                            std::string_view described) {
  // An empty handle is reported before the Store is asked, so it never reaches getHandle.
  if (row.handle.empty()) return util::Error{fmt::format("{} did not include a handle", described)};
  std::optional<host::ChildHandle> h = store.getHandle(row.handle);
  if (!h) return util::Error{fmt::format("{} referenced unknown handle {}", described, row.handle)};
  return *std::move(h);
}

util::Result<host::ChildHandle> findResourceHandle(host::Store& store,
                                                   std::span<const host::Resource> resources,
                                                   std::string_view name, std::string_view kind) {
  auto row = findResource(resources, name, kind);
  if (!row.ok()) return row.error();
  // The description names the row the way the failure texts expect, as in "resource held kind
  // text".
  return handleOfRow(store, *row, fmt::format("resource {} kind {}", name, kind));
}

std::string rowsText(std::span<const host::Resource> rows) {
  std::string out = "[";
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += ' ';
    // Doubled braces are literal braces in fmt; fields are written verbatim, so a name "a b"
    // prints as Name:a b.
    fmt::format_to(std::back_inserter(out), "{{Name:{} Kind:{} Size:{} Handle:{}}}", rows[i].name,
                   rows[i].kind, rows[i].size, rows[i].handle);
  }
  out += ']';
  return out;
}

}  // namespace selftest_support
