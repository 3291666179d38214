// When a failed page or file is tried again: the policy, the pause before each try, and the
// schedule of one request's tries that the transfer loops of the listing and the download keep.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "web/failure.h"

namespace ombrik {

struct RetryPolicy {
  int retries = 0;                             // further tries after the first
  std::chrono::milliseconds firstPause{1000};  // doubled for every further try
  std::chrono::milliseconds longestPause{30'000};
  std::chrono::seconds longestRetryAfter{300};  // a server asking for more fails the transfer
};

// How long an answer's Retry-After asks us to wait: whole seconds, or an HTTP date counted from
// `now` (a date gone by is 0). Only an answer of status 300 or more asks (HTTP gives the header
// to 503, 429 and redirects); a 2xx answer that broke off is tried again on the usual schedule.
// A number of more than six digits reads as 999'999 s, longer than any policy waits. Nullopt
// when nothing is asked: no value, or one that is neither a number nor a date.
std::optional<std::chrono::seconds> RetryAfterWait(long status, std::string_view value,
                                                   std::chrono::system_clock::time_point now);

// The pause before the next try after `failedTries` failed ones (1 after the first), or nullopt
// when the failure is not tried again. A Retry-After longer than the policy allows turns the
// failure into RetryAfterTooLong.
std::optional<std::chrono::milliseconds> RetryPause(const RetryPolicy& policy, int failedTries, Failure& failure);

// The tries of one request: how many failed, and when the next one is due.
class RetrySchedule {
 public:
  using Clock = std::chrono::steady_clock;

  // After a failed try: the pause before the next one, which is then due; nullopt when the
  // failure stands (it may have become RetryAfterTooLong).
  std::optional<std::chrono::milliseconds> AfterFailure(const RetryPolicy& policy, Failure& failure);

  int failedTries() const { return failedTries_; }
  // The next try waits for its time.
  bool waiting() const { return due_.has_value(); }
  // Ends the wait when its time has come; true when the next try should start now.
  bool TakeDue(Clock::time_point now);
  // The earlier of `deadline` and this schedule's due time.
  std::optional<Clock::time_point> Earliest(std::optional<Clock::time_point> deadline) const;

 private:
  int failedTries_ = 0;
  std::optional<Clock::time_point> due_;
};

}  // namespace ombrik
