// The host's settings: the directory to open and the values read from the
// environment at start-up. A bad setting ends the process with a message that
// names its variable.
#ifndef QUORVANE_HOST_SETTINGS_H_
#define QUORVANE_HOST_SETTINGS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/store.h"
#include "util/duration.h"
#include "util/result.h"

namespace host {

inline constexpr std::string_view defaultListenAddr = "127.0.0.1:8080";
inline constexpr util::Duration defaultIdleTimeout = std::chrono::minutes(30);

// The directory to open, absolute and lexically clean (links kept as given):
// the one argument, or the working directory when there is none.
util::Result<std::string> resolveRootDirectory(const std::vector<std::string>& args);

// A positive byte count from `name`, or `def` when unset; fatal otherwise.
int64_t resolvePositiveByteLimit(std::string_view name, int64_t def);

// QUORVANE_UPLOAD_IDLE_TIMEOUT: 0 or more; fatal when negative or not a duration.
util::Duration resolveUploadIdleTimeout();

// QUORVANE_IDLE_TIMEOUT, negative values included; fatal when not a duration.
util::Duration resolveIdleTimeout();

// QUORVANE_ADDR, or defaultListenAddr.
std::string resolveListenAddr();

// The error of listening on resolveListenAddr() with what to change: QUORVANE_ADDR.
std::string explainListenFailure(std::string_view error);

// A Store with the three upload settings; fatal on a bad one, checked in order.
std::unique_ptr<Store> newConfiguredStore();

}  // namespace host

#endif  // QUORVANE_HOST_SETTINGS_H_
