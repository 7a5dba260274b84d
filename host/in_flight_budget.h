// One budget for the bytes that loads under way hold for documents and
// replies, across all of them. A load is admitted whole, up front, on an
// estimate made from what is known before it starts (its document's size);
// what it turns out to hold beyond that is added without waiting. So no load
// ever waits while it holds room, and none can block another for ever.
//
// An eighth of the budget is a lane of its own for loads that fit in it: a
// small load passes the large ones that wait for room, and runs beside one that
// holds the rest. The rest is taken in the order of arrival, so a large load
// waits only for those that came before it, never for the small ones that keep
// coming after it.
#ifndef QUORVANE_HOST_IN_FLIGHT_BUDGET_H_
#define QUORVANE_HOST_IN_FLIGHT_BUDGET_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace host {

// 1 GiB, or a quarter of the machine's physical memory when that is less.
int64_t DefaultInFlightBudget();

class InFlightBudget {
 public:
  explicit InFlightBudget(int64_t limit);
  InFlightBudget(const InFlightBudget&) = delete;
  InFlightBudget& operator=(const InFlightBudget&) = delete;

  // Room held by one load; given back when dropped.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept
        : budget_(other.budget_), small_(other.small_), bytes_(other.bytes_) {
      other.budget_ = nullptr;
    }
    Hold& operator=(Hold&& other) noexcept;
    ~Hold() { release(); }
    // Counts `bytes` in all when that is more than held so far; never waits,
    // and may take the total past the limit, so that later loads wait.
    void growTo(int64_t bytes);
    int64_t bytes() const { return bytes_; }

   private:
    friend class InFlightBudget;
    Hold(InFlightBudget* budget, bool small, int64_t bytes)
        : budget_(budget), small_(small), bytes_(bytes) {}
    void release();
    InFlightBudget* budget_ = nullptr;
    bool small_ = false;  // held in the small lane
    int64_t bytes_ = 0;
  };

  // Waits until `estimate` fits, then holds it: at once in the small lane when
  // it fits there, else in turn in the rest. An estimate above the rest counts
  // as all of it: such a load runs once the loads before it in the rest are done.
  Hold admit(int64_t estimate);
  // Holds nothing yet and waits for nothing, in the small lane: for a load
  // that must never queue behind others (the root's, which has no document),
  // whose listing is counted once read.
  Hold start();

  int64_t limit() const { return limit_; }
  // The small lane, and the rest.
  int64_t smallLane() const { return small_; }
  int64_t held();

 private:
  // mu_ held: whether the arrival `ticket` with `estimate` may be let in now,
  // and in which lane.
  bool fitsLocked(uint64_t ticket, int64_t estimate, bool* small) const;

  const int64_t limit_;
  const int64_t small_;
  std::mutex mu_;
  std::condition_variable freed_;
  int64_t heldSmall_ = 0;
  int64_t heldRest_ = 0;
  uint64_t nextTicket_ = 0;
  std::deque<uint64_t> waiting_;  // the tickets of the loads waiting, oldest first
};

}  // namespace host

#endif  // QUORVANE_HOST_IN_FLIGHT_BUDGET_H_
