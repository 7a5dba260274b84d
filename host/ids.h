// The ids the host hands out for uploads ("res-N") and rows ("hdl-N").
#ifndef QUORVANE_HOST_IDS_H_
#define QUORVANE_HOST_IDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// `prefix`, "-" and a number never issued before in this process.
std::string newID(std::string_view prefix);
// The number of the first of n consecutive new ids.
int64_t newIDs(int64_t n);
// N of a handle id "hdl-N" as newID writes it; nullopt for any other text.
std::optional<int64_t> handleNumber(std::string_view hid);

}  // namespace host

#endif  // QUORVANE_HOST_IDS_H_
