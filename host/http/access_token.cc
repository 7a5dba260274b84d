/*
 * Makes the per-start access token and checks tokens against it: newAccessToken draws 32 random
 * bytes through fillRandom and hex-encodes them, sameToken compares them without stopping early,
 * and tokenCookieName builds the cookie's name from the port.
 */
#include "host/http/access_token.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "util/fd.h"
#include "util/hex.h"
#include "util/syserr.h"

namespace host {
namespace {

constexpr size_t kTokenBytes = 32;

// getrandom where the kernel has it, else /dev/urandom.
util::Status fillRandom(uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = util::RetryOnEintr([&] { return ::getrandom(out + got, n - got, 0); });
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r < 0 && errno == ENOSYS) {
      break;
    } else {
      return util::SysError("getrandom", "", errno);
    }
  }
  if (got == n) return util::Status::Ok();
  const util::UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return util::SysError("open", "/dev/urandom", errno);
  return util::ReadFull(fd.get(), out + got, n - got, "/dev/urandom");
}

}  // namespace

util::Result<std::string> newAccessToken() {
  uint8_t raw[kTokenBytes];
  if (auto st = fillRandom(raw, sizeof raw); !st.ok()) return st.error();
  std::string token;
  token.reserve(2 * sizeof raw);
  for (uint8_t b : raw) {
    token.push_back(util::kLowerHexDigits[b >> 4]);
    // Each byte gives two digits, high nibble first: 0xa7 becomes "a7".
    token.push_back(util::kLowerHexDigits[b & 15]);
  }
  return token;
}

bool sameToken(std::string_view given, std::string_view token) {
  if (given.size() != token.size() || token.empty()) return false;
  // volatile keeps the loop from being cut short at the first difference; an empty token never
  // matches anything.
  volatile uint8_t diff = 0;
  for (size_t i = 0; i < token.size(); ++i) {
    diff = diff | static_cast<uint8_t>(given[i] ^ token[i]);
  }
  return diff == 0;
}

std::string tokenCookieName(std::string_view port) { return "quorvane-token-" + std::string(port); }

}  // namespace host
