// The hold counter every object of the module's classes carries: free (0), n shared holds
// (n > 0, readers) or one exclusive hold (-1, a writer). Changed with atomic operations, so a
// conflict met by Python code re-entering an object mid-operation is an error, never a torn
// record.
//
//   SharedHold hold(box->hold);
//   if (!hold) return nullptr;      // RuntimeError "Already mutably borrowed" is set
//
// Every hold is released by its destructor, on success and on failure.
#pragma once

#include <atomic>
#include <cstdint>

#include "python/errors.h"

namespace quarvel::py {

class HoldCounter {
 public:
  bool try_share() noexcept {
    std::int64_t current = state_.load(std::memory_order_relaxed);
    do {
      if (current < 0) return false;
    } while (!state_.compare_exchange_weak(current, current + 1, std::memory_order_acquire,
                                           std::memory_order_relaxed));
    return true;
  }
  void unshare() noexcept { state_.fetch_sub(1, std::memory_order_release); }

  bool try_exclusive() noexcept {
    std::int64_t expected = 0;
    return state_.compare_exchange_strong(expected, -1, std::memory_order_acquire,
                                          std::memory_order_relaxed);
  }
  void release_exclusive() noexcept { state_.store(0, std::memory_order_release); }

 private:
  std::atomic<std::int64_t> state_{0};
};

// A shared hold; when it cannot be taken the RuntimeError is set (unless `quiet`).
class SharedHold {
 public:
  explicit SharedHold(HoldCounter& counter, bool quiet = false) noexcept
      : counter_(counter.try_share() ? &counter : nullptr) {
    if (counter_ == nullptr && !quiet) set_already_mutably_borrowed();
  }
  SharedHold(const SharedHold&) = delete;
  SharedHold& operator=(const SharedHold&) = delete;
  ~SharedHold() {
    if (counter_ != nullptr) counter_->unshare();
  }
  explicit operator bool() const noexcept { return counter_ != nullptr; }

 private:
  HoldCounter* counter_;
};

// The exclusive hold; when it cannot be taken RuntimeError "Already borrowed" is set.
class ExclusiveHold {
 public:
  explicit ExclusiveHold(HoldCounter& counter) noexcept
      : counter_(counter.try_exclusive() ? &counter : nullptr) {
    if (counter_ == nullptr) set_already_borrowed();
  }
  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;
  ~ExclusiveHold() {
    if (counter_ != nullptr) counter_->release_exclusive();
  }
  explicit operator bool() const noexcept { return counter_ != nullptr; }

 private:
  HoldCounter* counter_;
};

}  // namespace quarvel::py
