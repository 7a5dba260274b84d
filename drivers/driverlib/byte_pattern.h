// Regular expressions over a document's bytes, shared by the drivers that find
// links in documents. Patterns are compiled as Latin-1, so every byte is one
// character: a byte that is not valid UTF-8 neither ends nor breaks a match,
// and because every stop character of the patterns is ASCII, which never
// occurs inside a multi-byte UTF-8 sequence, matches begin and end where they
// would on UTF-8 text. Case folding is the one difference: under (?i) a
// pattern must spell out the non-ASCII characters that fold to its ASCII
// letters on text. Matching is RE2's: linear in the document's length.
#ifndef QUORVANE_DRIVERS_DRIVERLIB_BYTE_PATTERN_H_
#define QUORVANE_DRIVERS_DRIVERLIB_BYTE_PATTERN_H_

#include <re2/re2.h>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "drivers/driverlib/messages.h"

namespace driverlib {

// Compiles `pattern` for byte matching; a pattern that does not compile is a
// programming error and crashes the driver.
std::unique_ptr<const RE2> CompileBytePattern(std::string_view pattern);

// Calls fn(groups) for every successive non-overlapping match of `re` in
// `doc`, groups[0] being the whole match and groups[1..N-1] its groups.
template <size_t N, class Fn>
void ForEachMatch(const RE2& re, std::string_view doc, Fn&& fn, bool first_only = false) {
  std::array<re2::StringPiece, N> sub;
  size_t pos = 0;
  while (pos <= doc.size() && re.Match(re2::StringPiece(doc.data(), doc.size()), pos, doc.size(),
                                       RE2::UNANCHORED, sub.data(), static_cast<int>(N))) {
    std::array<std::string_view, N> groups;
    for (size_t i = 0; i < N; ++i) groups[i] = std::string_view(sub[i].data(), sub[i].size());
    fn(groups);
    if (first_only) return;
    size_t end = static_cast<size_t>(sub[0].data() - doc.data()) + sub[0].size();
    pos = sub[0].empty() ? end + 1 : end;
  }
}

// The groups of the first match of `re` in `doc`, or nothing.
template <size_t N>
std::optional<std::array<std::string_view, N>> FirstMatch(const RE2& re, std::string_view doc) {
  std::optional<std::array<std::string_view, N>> out;
  ForEachMatch<N>(
      re, doc, [&](const auto& g) { out = g; }, /*first_only=*/true);
  return out;
}

// Appends {link, "url", byte length} for each link not listed before, so that
// a link found twice is listed once.
class DistinctLinks {
 public:
  explicit DistinctLinks(std::vector<driverlib::Resource>* rows) : rows_(rows) {}
  void Add(std::string link);

 private:
  std::vector<driverlib::Resource>* rows_;
  std::unordered_set<std::string> seen_;
};

}  // namespace driverlib

#endif  // QUORVANE_DRIVERS_DRIVERLIB_BYTE_PATTERN_H_
