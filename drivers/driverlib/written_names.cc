#include "drivers/driverlib/written_names.h"

#include <algorithm>
#include <optional>

#include "util/json.h"

namespace driverlib {

WrittenNames::WrittenNames(std::span<const Resource> rows) {
  for (const Resource& r : rows) Add(r.name);
}

void WrittenNames::Add(std::string_view name) {
  if (std::all_of(name.begin(), name.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return;
  // A valid name can be written like a changed one only if it holds U+FFFD;
  // keeping those too lets the first listed win without a second pass.
  if (std::optional<std::string> written = json::TextAsWritten(name)) {
    listed_.try_emplace(std::move(*written), name);
  } else if (name.find("\xef\xbf\xbd") != std::string_view::npos) {
    listed_.try_emplace(std::string(name), name);
  }
}

std::string_view WrittenNames::Resolve(std::string_view requested) const {
  if (listed_.empty()) return requested;
  auto it = listed_.find(std::string(requested));
  return it == listed_.end() ? requested : std::string_view(it->second);
}

}  // namespace driverlib
