// The running driver instances by name, their stops and the idle sweep. A stop
// takes an instance out with its row handles and its upload reservation.
#ifndef QUORVANE_HOST_INSTANCES_H_
#define QUORVANE_HOST_INSTANCES_H_

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/driver_proc.h"
#include "host/listing.h"
#include "host/uploads.h"
#include "util/duration.h"

namespace host {

class Instances {
 public:
  using Table = std::map<std::string, std::shared_ptr<driverProc>>;

  // `mu` is the owner's lock over `uploads`, `handles` and this table, so
  // that a stop changes all three in one hold of it. No lock is held while
  // a process is stopped or waited for.
  Instances(std::shared_mutex& mu, Clock clock, Uploads& uploads, Handles& handles);
  Instances(const Instances&) = delete;
  Instances& operator=(const Instances&) = delete;

  std::shared_ptr<driverProc> get(std::string_view name);
  // With the owner's lock held (shared is enough): the same lookup.
  std::shared_ptr<driverProc> getLocked(std::string_view name) const;
  void add(const std::string& name, std::shared_ptr<driverProc> proc);
  // Takes the instance out with its handles and reservation (and, with
  // retireBlob, the upload it reserved). Null when not registered.
  std::shared_ptr<driverProc> take(std::string_view name, bool retireBlob);
  bool stopWithBlobPolicy(std::string_view name, bool retireBlob);
  // Stops the instance registered under `name` only if it is still `proc`
  // (checked under the lock): a load may have replaced it since it was looked at.
  bool stopIfSame(std::string_view name, const std::shared_ptr<driverProc>& proc, bool retireBlob);
  bool stop(std::string_view name);
  // Takes out every instance, and with them every handle and upload.
  Table takeAll();
  void stopAll();
  Table snapshot();
  // Stops every instance but "root_driver" last used at least idleFor ago;
  // returns the names in the order stopped.
  std::vector<std::string> reapIdle(util::Duration idleFor);

 private:
  // take, but only when the registered record is `expected` (any when null).
  std::shared_ptr<driverProc> takeIf(std::string_view name, bool retireBlob,
                                     const driverProc* expected);

  std::shared_mutex& mu_;
  const Clock clock_;
  Uploads& uploads_;
  Handles& handles_;
  Table drivers_;
};

}  // namespace host

#endif  // QUORVANE_HOST_INSTANCES_H_
