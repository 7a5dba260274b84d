// HTML character references, decoded the way an HTML parser decodes them in
// text content.
#ifndef QUORVANE_DRIVERS_HTML_DRIVER_CHAR_REFS_H_
#define QUORVANE_DRIVERS_HTML_DRIVER_CHAR_REFS_H_

#include <string>
#include <string_view>

namespace html_driver {

// Replaces named references (the longest name of the standard's table that
// follows "&", so legacy names such as "&amp" work without ";"), decimal and
// hexadecimal references (";" optional; 0, surrogates and values past U+10FFFF
// become U+FFFD, 0x80-0x9F map through windows-1252). Anything else, unknown
// names included, stays as written. Bytes that are not UTF-8 pass through.
std::string DecodeCharRefs(std::string_view s);

}  // namespace html_driver

#endif  // QUORVANE_DRIVERS_HTML_DRIVER_CHAR_REFS_H_
