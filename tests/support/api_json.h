// Reading the host's JSON replies in tests.
#ifndef QUORVANE_TESTS_SUPPORT_API_JSON_H_
#define QUORVANE_TESTS_SUPPORT_API_JSON_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace itest {

struct ApiRow {
  std::string name;
  std::string kind;
  int64_t size = 0;
  std::string handle;
};

// The "resources" of a reply; nullopt when it is null, missing or the body is not JSON.
std::optional<std::vector<ApiRow>> RowsOf(std::string_view body);

// The first row named `name`; a row with empty fields when there is none.
ApiRow RowNamed(const std::optional<std::vector<ApiRow>>& rows, std::string_view name);

// A text member of a JSON object reply; empty when missing.
std::string TextMember(std::string_view body, std::string_view name);

}  // namespace itest

#endif  // QUORVANE_TESTS_SUPPORT_API_JSON_H_
