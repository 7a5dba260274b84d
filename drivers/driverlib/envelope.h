// The error envelope: what a row serves in place of a document it could not
// read, so that the driver opening the row shows the failure instead of parsing it.
#ifndef QUORVANE_DRIVERS_DRIVERLIB_ENVELOPE_H_
#define QUORVANE_DRIVERS_DRIVERLIB_ENVELOPE_H_

#include <string>
#include <string_view>

#include "util/json.h"

namespace driverlib {

// {"apiVersion":"quorvane.local/v1","kind":"DriverReadError","message":...},
// compact, without a trailing newline.
std::string EncodeDriverReadError(std::string_view message);

struct DriverReadError {
  std::string message;
  bool is_envelope = false;
};

// Recognises an envelope: one JSON object (only JSON white space around it)
// whose apiVersion and kind are exactly the fixed values and whose message is
// not empty. Member names also match ignoring letter case; anything else is
// simply not an envelope.
DriverReadError DecodeDriverReadError(std::string_view raw);
// The same test on a document already parsed, for readers that parse it anyway.
DriverReadError DecodeDriverReadError(const json::Value& root);

}  // namespace driverlib

#endif  // QUORVANE_DRIVERS_DRIVERLIB_ENVELOPE_H_
