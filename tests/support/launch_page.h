// Reads back where the host's launch page sends a browser, the way a browser
// would: the script's string as JavaScript reads it, the attributes as HTML
// decodes them.
#ifndef QUORVANE_TESTS_SUPPORT_LAUNCH_PAGE_H_
#define QUORVANE_TESTS_SUPPORT_LAUNCH_PAGE_H_

#include <cstdlib>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace itest {

struct LaunchPageTargets {
  std::string script;   // the string handed to location.replace
  std::string refresh;  // the URL of the meta refresh
  std::string link;     // the link's href
};

// The character references an attribute may hold: the five named ones and decimal ones.
inline std::string DecodeHtmlAttribute(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    const size_t amp = s.find('&');
    out.append(s.substr(0, amp));
    if (amp == std::string_view::npos) break;
    s.remove_prefix(amp);
    const size_t semi = s.find(';');
    const std::string_view ref = s.substr(1, semi == std::string_view::npos ? 0 : semi - 1);
    if (ref == "amp") out += '&';
    else if (ref == "lt") out += '<';
    else if (ref == "gt") out += '>';
    else if (ref == "quot") out += '"';
    else if (ref == "apos") out += '\'';
    else if (ref.size() > 1 && ref[0] == '#')
      out += static_cast<char>(std::atoi(std::string(ref.substr(1)).c_str()));
    else return out + "<undecoded " + std::string(s.substr(0, 8)) + ">";
    s.remove_prefix(semi + 1);
  }
  return out;
}

inline util::Result<LaunchPageTargets> ReadLaunchPage(std::string_view html) {
  // The text between `before` and the next `after`, which must both be there.
  auto between = [&](std::string_view before, std::string_view after,
                     std::string_view* out) -> bool {
    const size_t from = html.find(before);
    if (from == std::string_view::npos) return false;
    const size_t start = from + before.size();
    const size_t end = html.find(after, start);
    if (end == std::string_view::npos) return false;
    *out = html.substr(start, end - start);
    return true;
  };
  std::string_view script, refresh, link;
  if (!between("<script>location.replace(", ");</script>", &script))
    return util::Error{"no location.replace script"};
  if (html.find("</script") != html.rfind("</script"))
    return util::Error{"the script element ends more than once"};
  if (!between("<meta http-equiv=\"refresh\" content=\"", "\"", &refresh))
    return util::Error{"no meta refresh"};
  if (!between("<a href=\"", "\"", &link)) return util::Error{"no link"};
  auto doc = json::Document::Parse(script);
  if (!doc.ok() || !doc->root().is_string())
    return util::Error{"the script's argument is not one string: " + std::string(script)};
  LaunchPageTargets t;
  t.script = doc->root().str();
  t.refresh = DecodeHtmlAttribute(refresh);
  constexpr std::string_view kAt = "0; url=";
  if (!t.refresh.starts_with(kAt))
    return util::Error{"a refresh that is not at once: " + t.refresh};
  t.refresh.erase(0, kAt.size());
  t.link = DecodeHtmlAttribute(link);
  return t;
}

}  // namespace itest

#endif  // QUORVANE_TESTS_SUPPORT_LAUNCH_PAGE_H_
