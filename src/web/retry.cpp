#include "web/retry.h"

#include <algorithm>
#include <random>

namespace ombrik {

std::optional<std::chrono::milliseconds> RetryPause(const RetryPolicy& policy, int failedTries, Failure& failure) {
  if (!IsTransient(failure)) return std::nullopt;
  if (failure.retryAfter && *failure.retryAfter > policy.longestRetryAfter) {
    failure.cause = FailureCause::RetryAfterTooLong;
    return std::nullopt;
  }
  if (failedTries > policy.retries) return std::nullopt;
  if (failure.retryAfter) return std::chrono::milliseconds{*failure.retryAfter};
  // 1, 2, 4 ... times the first pause, each drawn from 75 % to 125 % of that so that many
  // clients failing together do not come back together.
  const int doublings = std::min(failedTries - 1, 20);
  const double nominal = std::min<double>(static_cast<double>(policy.firstPause.count()) * (1 << doublings),
                                          static_cast<double>(policy.longestPause.count()));
  thread_local std::minstd_rand random{std::random_device{}()};
  const double jittered = nominal * std::uniform_real_distribution<double>(0.75, 1.25)(random);
  return std::chrono::milliseconds{
      static_cast<long long>(std::min(jittered, static_cast<double>(policy.longestPause.count())))};
}

std::optional<std::chrono::milliseconds> RetrySchedule::AfterFailure(const RetryPolicy& policy, Failure& failure) {
  const auto pause = RetryPause(policy, ++failedTries_, failure);
  if (pause) due_ = Clock::now() + *pause;
  return pause;
}

bool RetrySchedule::TakeDue(Clock::time_point now) {
  if (!due_ || *due_ > now) return false;
  due_.reset();
  return true;
}

std::optional<RetrySchedule::Clock::time_point> RetrySchedule::Earliest(
    std::optional<Clock::time_point> deadline) const {
  if (due_ && (!deadline || *due_ < *deadline)) return due_;
  return deadline;
}

}  // namespace ombrik
