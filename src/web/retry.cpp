#include "web/retry.h"

#include <curl/curl.h>

#include <algorithm>
#include <random>
#include <string>

namespace ombrik {

std::optional<std::chrono::seconds> RetryAfterWait(long status, std::string_view value,
                                                   std::chrono::system_clock::time_point now) {
  if (status < 300) return std::nullopt;
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Anything past a day is too long however it is written; no need to read it exactly.
    constexpr long long kFar = 999'999;
    long long seconds = 0;
    for (const char c : value) seconds = std::min(seconds * 10 + (c - '0'), kFar);
    return std::chrono::seconds{seconds};
  }
  const time_t when = curl_getdate(std::string{value}.c_str(), nullptr);
  if (when == -1) return std::nullopt;
  // Counted in whole seconds: a date centuries ahead would overflow the clock's own unit. The
  // date has no fraction, so this is the difference rounded up.
  const long long wait =
      static_cast<long long>(when) - std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  return std::chrono::seconds{std::max(0LL, wait)};
}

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
