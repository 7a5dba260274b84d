/*
 * Admits loads against a byte limit split into two lanes: a small lane of limit/8, taken by
 * whoever fits, and the rest, granted in ticket order. A Hold records its lane and byte count and
 * gives them back when dropped, waking all waiters to check again.
 */
#include "host/in_flight_budget.h"

#include <algorithm>

#include "util/memory_budget.h"

namespace host {

int64_t DefaultInFlightBudget() { return util::InMemoryBudget(); }

// Integer division: a limit of 800 gives a lane of 100 and a rest of 700.
InFlightBudget::InFlightBudget(int64_t limit) : limit_(limit), small_(limit / 8) {}

bool InFlightBudget::fitsLocked(uint64_t ticket, int64_t estimate, bool* small) const {
  // With a lane of 100 and 60 held, an estimate of 40 fits but 41 does not.
  if (heldSmall_ <= small_ - estimate) {
    *small = true;
    return true;
  }
  // Only the oldest waiter may take the rest, so that the loads that pass it
  // in the small lane never put it off.
  *small = false;
  return ticket == waiting_.front() && heldRest_ <= limit_ - small_ - estimate;
}

InFlightBudget::Hold InFlightBudget::admit(int64_t estimate) {
  // An estimate of 5000 under a limit of 800 becomes 700, so it fits once the rest is empty. A
  // negative estimate becomes 0.
  estimate = std::clamp<int64_t>(estimate, 0, limit_ - small_);
  std::unique_lock<std::mutex> lock(mu_);
  const uint64_t ticket = nextTicket_++;
  waiting_.push_back(ticket);
  bool small = false;
  // The small lane is tried first on every wake-up, so a small load ignores the queue order.
  freed_.wait(lock, [&] { return fitsLocked(ticket, estimate, &small); });
  // Removing the ticket lets the next oldest waiter reach the front.
  waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
  (small ? heldSmall_ : heldRest_) += estimate;
  freed_.notify_all();  // the next in line may fit too
  return Hold(this, small, estimate);
}

// Takes no ticket, so it is never queued.
InFlightBudget::Hold InFlightBudget::start() { return Hold(this, true, 0); }

int64_t InFlightBudget::held() {
  std::lock_guard<std::mutex> lock(mu_);
  return heldSmall_ + heldRest_;
}

InFlightBudget::Hold& InFlightBudget::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = other.budget_;
    small_ = other.small_;
    bytes_ = other.bytes_;
    // With a null budget, the moved-from Hold's destructor gives back nothing.
    other.budget_ = nullptr;
  }
  return *this;
}

void InFlightBudget::Hold::growTo(int64_t bytes) {
  // Never shrinks, and an empty Hold counts nothing.
  if (budget_ == nullptr || bytes <= bytes_) return;
  std::lock_guard<std::mutex> lock(budget_->mu_);
  (small_ ? budget_->heldSmall_ : budget_->heldRest_) += bytes - bytes_;
  bytes_ = bytes;
}

void InFlightBudget::Hold::release() {
  if (budget_ == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(budget_->mu_);
    (small_ ? budget_->heldSmall_ : budget_->heldRest_) -= bytes_;
  }
  budget_->freed_.notify_all();
  budget_ = nullptr;
}

}  // namespace host
