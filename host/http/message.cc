/*
 * Header edits on a reply, with names matched without regard to case.
 */
#include "host/http/message.h"

#include <algorithm>

#include "util/text.h"

namespace host {

void HttpResponse::setHeader(std::string_view name, std::string_view value) {
  // Only the first match is replaced, and it keeps its place in the order first set.
  for (auto& [n, v] : headers) {
    if (util::EqualFold(n, name)) {
      v = std::string(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::string(value));
}

void HttpResponse::deleteHeader(std::string_view name) {
  // Removes every header of that name, however many there are.
  std::erase_if(headers, [&](const auto& h) { return util::EqualFold(h.first, name); });
}

}  // namespace host
