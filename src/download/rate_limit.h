// One rate shared by every transfer of a run: bytes are taken as they arrive, and a transfer
// that finds nothing left waits until the shared allowance has grown again.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace ombrik {

class RateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // 0: no limit.
  explicit RateLimit(std::int64_t bytesPerSecond);

  bool limited() const { return rate_ > 0; }
  // The most a transfer should receive at once under this pace: a tenth of a second's worth
  // (from 1 KiB to `most`), so that no single read runs far ahead of it.
  long ReadBytes(long most) const;
  // Takes `bytes` when the allowance is not used up (it may then go below zero, and the next
  // ones wait longer); false when it is: the caller holds them back and offers them again.
  bool Take(std::size_t bytes, Clock::time_point now);
  // When the allowance is above zero again.
  Clock::time_point NextRoom() const;

 private:
  void Refill(Clock::time_point now);

  double rate_;   // bytes a second
  double burst_;  // the most the allowance grows to while nobody takes
  double allowance_;
  Clock::time_point last_;
};

}  // namespace ombrik
