/*
 * Finds the first row whose name contains a piece of text and whose kind matches, and turns that
 * row into its handle through selftest_support::handleOfRow. The handle lookup runs the name
 * lookup first and passes its failure on unchanged, so both report the same not-found message.
 */
#include "git_selftest/finders.h"

#include <fmt/format.h>

#include "selftest_support/finders.h"
#include "util/format.h"

namespace git_selftest {

util::Result<host::Resource> findResourceContaining(std::span<const host::Resource> resources,
                                                    std::string_view text, std::string_view kind) {
  for (const host::Resource& r : resources) {
    // Matching is case-sensitive and follows span order. An empty kind skips the kind test.
    if (r.name.find(text) != std::string::npos && (kind.empty() || r.kind == kind)) return r;
  }
  return util::Error{
      fmt::format("resource not found: expected name containing {} kind {} in {} resources",
                  util::Quote(text), kind, resources.size())};
}

util::Result<host::ChildHandle> findResourceHandleContaining(
    host::Store& store, std::span<const host::Resource> resources, std::string_view text,
    std::string_view kind) {
  auto row = findResourceContaining(resources, text, kind);
  if (!row.ok()) return row.error();
  return selftest_support::handleOfRow(
      store, *row, fmt::format("resource containing {} kind {}", util::Quote(text), kind));
}

}  // namespace git_selftest
