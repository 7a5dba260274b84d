#include "host/in_flight_budget.h"

#include <algorithm>

#include "util/memory_budget.h"

namespace host {

int64_t DefaultInFlightBudget() { return util::InMemoryBudget(); }

InFlightBudget::Hold InFlightBudget::admit(int64_t estimate) {
  estimate = std::clamp<int64_t>(estimate, 0, limit_);
  std::unique_lock<std::mutex> lock(mu_);
  const uint64_t ticket = nextTicket_++;
  freed_.wait(lock, [&] { return ticket == serving_ && held_ <= limit_ - estimate; });
  ++serving_;
  held_ += estimate;
  freed_.notify_all();  // the next in line may fit too
  return Hold(this, estimate);
}

int64_t InFlightBudget::held() {
  std::lock_guard<std::mutex> lock(mu_);
  return held_;
}

InFlightBudget::Hold& InFlightBudget::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = other.budget_;
    bytes_ = other.bytes_;
    other.budget_ = nullptr;
  }
  return *this;
}

void InFlightBudget::Hold::growTo(int64_t bytes) {
  if (budget_ == nullptr || bytes <= bytes_) return;
  std::lock_guard<std::mutex> lock(budget_->mu_);
  budget_->held_ += bytes - bytes_;
  bytes_ = bytes;
}

void InFlightBudget::Hold::release() {
  if (budget_ == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(budget_->mu_);
    budget_->held_ -= bytes_;
  }
  budget_->freed_.notify_all();
  budget_ = nullptr;
}

}  // namespace host
