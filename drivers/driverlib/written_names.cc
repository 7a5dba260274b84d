#include "drivers/driverlib/written_names.h"

#include <optional>
#include <unordered_set>

#include "util/json.h"

namespace driverlib {

WrittenNames::WrittenNames(std::span<const Resource> rows) {
  std::unordered_set<std::string> changed;
  for (const Resource& r : rows) {
    if (std::optional<std::string> w = json::TextAsWritten(r.name)) changed.insert(std::move(*w));
  }
  if (changed.empty()) return;
  // Every name written as one of the changed texts, valid ones included, so
  // that the first listed of them wins whichever it is.
  for (const Resource& r : rows) {
    std::string written = json::TextAsWritten(r.name).value_or(r.name);
    if (changed.count(written)) listed_.emplace(std::move(written), r.name);
  }
}

std::string_view WrittenNames::Resolve(std::string_view requested) const {
  if (listed_.empty()) return requested;
  auto it = listed_.find(std::string(requested));
  return it == listed_.end() ? requested : std::string_view(it->second);
}

}  // namespace driverlib
