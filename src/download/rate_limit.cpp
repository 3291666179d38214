#include "download/rate_limit.h"

#include <algorithm>

namespace ombrik {

namespace {
constexpr double kMinRead = 1024;
}  // namespace

// A tenth of a second's worth may go at once after a quiet spell: enough to keep the transfers
// moving, too little to spoil the average.
RateLimit::RateLimit(std::int64_t bytesPerSecond)
    : rate_(static_cast<double>(bytesPerSecond)),
      burst_(std::max(rate_ / 10, kMinRead)),
      allowance_(burst_),
      last_(Clock::now()) {}

void RateLimit::Refill(Clock::time_point now) {
  if (now <= last_) return;
  allowance_ = std::min(burst_, allowance_ + rate_ * std::chrono::duration<double>(now - last_).count());
  last_ = now;
}

long RateLimit::ReadBytes(long most) const {
  if (!limited()) return most;
  return static_cast<long>(std::clamp(rate_ / 10, kMinRead, static_cast<double>(most)));
}

bool RateLimit::Take(std::size_t bytes, Clock::time_point now) {
  if (!limited()) return true;
  Refill(now);
  if (allowance_ <= 0) return false;
  allowance_ -= static_cast<double>(bytes);
  return true;
}

RateLimit::Clock::time_point RateLimit::NextRoom() const {
  if (allowance_ > 0) return last_;
  return last_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(-allowance_ / rate_)) +
         std::chrono::milliseconds(1);
}

}  // namespace ombrik
