// Listed row names as the host asks for them again. The JSON writer writes each
// byte of a name that is not valid UTF-8 as U+FFFD, so the host names such a
// row by that changed text, which is not the name on disk or in the archive.
#ifndef QUORVANE_DRIVERS_DRIVERLIB_WRITTEN_NAMES_H_
#define QUORVANE_DRIVERS_DRIVERLIB_WRITTEN_NAMES_H_

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "drivers/driverlib/messages.h"

namespace driverlib {

class WrittenNames {
 public:
  WrittenNames() = default;
  explicit WrittenNames(std::span<const Resource> rows);

  // Takes the next listed name, in listing order.
  void Add(std::string_view name);

  // The listed name that a requested name stands for. Distinct names written
  // alike (caf\xe9 and caf\xe8 both become caf\ufffd, as does a listed
  // caf\ufffd) cannot be told apart by the host: the first of them in the
  // listing is served. Any other name stands for itself.
  std::string_view Resolve(std::string_view requested) const;

 private:
  // Written text → first listed name, for every name that is not valid UTF-8
  // and every valid one holding U+FFFD (only those can be written alike).
  // Empty, and so free, for most listings.
  std::unordered_map<std::string, std::string> listed_;
};

}  // namespace driverlib

#endif  // QUORVANE_DRIVERS_DRIVERLIB_WRITTEN_NAMES_H_
