// One budget for the bytes that requests under way hold for documents and
// replies, across all of them. A request is admitted whole, up front, on an
// estimate made from what is known before it starts (its document's size);
// what it turns out to hold beyond that is added without waiting. So no
// request ever waits while it holds room, and none can block another for ever.
#ifndef QUORVANE_HOST_IN_FLIGHT_BUDGET_H_
#define QUORVANE_HOST_IN_FLIGHT_BUDGET_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace host {

// 1 GiB, or a quarter of the machine's physical memory when that is less.
int64_t DefaultInFlightBudget();

class InFlightBudget {
 public:
  explicit InFlightBudget(int64_t limit) : limit_(limit) {}
  InFlightBudget(const InFlightBudget&) = delete;
  InFlightBudget& operator=(const InFlightBudget&) = delete;

  // Room held by one request; given back when dropped.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
      other.budget_ = nullptr;
    }
    Hold& operator=(Hold&& other) noexcept;
    ~Hold() { release(); }
    // Counts `bytes` in all when that is more than held so far; never waits,
    // and may take the total past the limit, so that later requests wait.
    void growTo(int64_t bytes);
    int64_t bytes() const { return bytes_; }

   private:
    friend class InFlightBudget;
    Hold(InFlightBudget* budget, int64_t bytes) : budget_(budget), bytes_(bytes) {}
    void release();
    InFlightBudget* budget_ = nullptr;
    int64_t bytes_ = 0;
  };

  // Waits until `estimate` fits beside what is held, in the order of arrival,
  // then holds it. An estimate above the whole limit counts as the limit: such
  // a request runs once it is alone.
  Hold admit(int64_t estimate);
  // Holds `bytes` at once, without waiting its turn: for a request whose
  // memory is bounded by a small constant whatever the budget (a download's
  // read-ahead), which must not queue behind large loads. Admissions that
  // come later wait for it.
  Hold hold(int64_t bytes);

  int64_t limit() const { return limit_; }
  int64_t held();

 private:
  const int64_t limit_;
  std::mutex mu_;
  std::condition_variable freed_;
  int64_t held_ = 0;
  uint64_t nextTicket_ = 0;  // the next arrival's number
  uint64_t serving_ = 0;     // the number of the arrival admitted next
};

}  // namespace host

#endif  // QUORVANE_HOST_IN_FLIGHT_BUDGET_H_
