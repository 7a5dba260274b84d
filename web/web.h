#ifndef QUORVANE_WEB_WEB_H_
#define QUORVANE_WEB_WEB_H_

#include <string_view>

namespace web {

// The page served for every path without a route of its own: the bytes of
// web/index.html, built into the executable.
extern const std::string_view webIndex;

}  // namespace web

#endif  // QUORVANE_WEB_WEB_H_
