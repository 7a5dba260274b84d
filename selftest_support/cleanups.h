// Clean-ups that run when a check is left, however it is left, in the reverse
// order of their registration. Their failures are not reported.
#ifndef QUORVANE_SELFTEST_SUPPORT_CLEANUPS_H_
#define QUORVANE_SELFTEST_SUPPORT_CLEANUPS_H_

#include <functional>
#include <utility>
#include <vector>

namespace selftest_support {

class Cleanups {
 public:
  Cleanups() = default;
  Cleanups(const Cleanups&) = delete;
  Cleanups& operator=(const Cleanups&) = delete;
  ~Cleanups() {
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) (*it)();
  }
  void add(std::function<void()> step) { steps_.push_back(std::move(step)); }

 private:
  std::vector<std::function<void()>> steps_;
};

}  // namespace selftest_support

#endif  // QUORVANE_SELFTEST_SUPPORT_CLEANUPS_H_
