/*
 * Splits addresses into host and port: SplitHostPort requires a port and reports malformed
 * brackets or extra colons, while HostHeaderHost never fails and returns a view into its input.
 */
#include "util/host_port.h"

#include <algorithm>

namespace util {

Result<HostPort> SplitHostPort(std::string_view addr) {
  // Splitting at the last colon lets a bracketed IPv6 host keep its own colons: "[::1]:80" gives
  // "[::1]" and "80".
  const size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return Error{"missing port in address"};
  std::string_view host = addr.substr(0, colon);
  if (!host.empty() && host.front() == '[') {
    if (host.back() != ']') return Error{"missing ']' in address"};
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return Error{"too many colons in address"};
  }
  return HostPort{std::string(host), std::string(addr.substr(colon + 1))};
}

std::string_view HostHeaderHost(std::string_view header) {
  if (!header.empty() && header.front() == '[') {
    const size_t close = header.find(']');
    return close == std::string_view::npos ? header : header.substr(1, close - 1);
  }
  // Exactly one colon means name:port; "::1" has two and is returned whole.
  if (std::count(header.begin(), header.end(), ':') == 1) return header.substr(0, header.find(':'));
  return header;
}

}  // namespace util
