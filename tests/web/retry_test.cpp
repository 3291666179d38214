// The one reading of Retry-After, for pages, general requests and (through the same function)
// track files; and what the retry policy makes of it: a wait up to 300 s is kept, a longer one
// fails.
#include "web/retry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "web/page_request.h"
#include "web/web_request.h"
#include "wire_server.h"

namespace ombrik {
namespace {

using std::chrono::seconds;
using testing::HttpResponse;
using testing::WireReply;
using testing::WireRequest;
using testing::WireServer;

TEST(RetryAfterWait, ReadsSecondsOrADateOfAnErrorAnswer) {
  // Sun, 06 Nov 1994 08:49:37 GMT and a bit: a date's wait is rounded up to whole seconds.
  const auto now = std::chrono::system_clock::from_time_t(784'111'777) + std::chrono::milliseconds(300);
  const std::optional<seconds> none;
  const struct {
    long status;
    const char* value;
    std::optional<seconds> wait;
  } cases[] = {
      {503, "7", seconds(7)},
      {429, " 7 \t", seconds(7)},
      {503, "0", seconds(0)},
      {503, "0000007", seconds(7)},  // leading zeros are still seven seconds
      {503, "999999", seconds(999'999)},
      {503, "1000000", seconds(999'999)},  // past a day: read no further
      {503, "99999999999999999999999999", seconds(999'999)},
      {503, "Sun, 06 Nov 1994 08:50:37 GMT", seconds(60)},
      {503, "Sunday, 06-Nov-94 08:50:37 GMT", seconds(60)},
      {503, "Sun Nov  6 08:50:37 1994", seconds(60)},
      {503, "Sun, 06 Nov 1994 08:49:37 GMT", seconds(0)},  // this very second
      {503, "Sun, 06 Nov 1994 08:00:00 GMT", seconds(0)},  // gone by
      // Beyond what the clock counts in its own unit; still the true (long) wait.
      {503, "Fri, 31 Dec 9999 23:59:59 GMT", seconds(253'402'300'799 - 784'111'777)},
      {503, "-5", none},
      {503, "+5", none},
      {503, "1.5", none},
      {503, "7 s", none},
      {503, "soon", none},
      {503, "", none},
      {503, " ", none},
      {302, "7", seconds(7)},
      {200, "7", none},  // a 2xx answer asks for nothing, even when its transfer fails
      {206, "Sun, 06 Nov 1994 08:50:37 GMT", none},
  };
  for (const auto& c : cases) EXPECT_EQ(RetryAfterWait(c.status, c.value, now), c.wait) << c.status << " " << c.value;
}

TEST(RetryPause, WaitsAsLongAsRetryAfterAsksUpTo300Seconds) {
  const RetryPolicy policy{.retries = 3};
  Failure busy = FailureFromStatus(503);
  busy.retryAfter = seconds(300);
  EXPECT_EQ(RetryPause(policy, 1, busy), std::chrono::milliseconds(300'000));
  EXPECT_EQ(busy.cause, FailureCause::HttpError);
  busy.retryAfter = seconds(301);
  EXPECT_EQ(RetryPause(policy, 1, busy), std::nullopt);
  EXPECT_EQ(busy.cause, FailureCause::RetryAfterTooLong);
  // What does not heal is not tried again, whatever the server asks.
  Failure missing = FailureFromStatus(404);
  missing.retryAfter = seconds(1);
  EXPECT_EQ(RetryPause(policy, 1, missing), std::nullopt);
  EXPECT_EQ(missing.cause, FailureCause::NotFound);
}

// A page and a general request read the header the same way: the final answer's first
// Retry-After, and only from an error answer.
TEST(RetryAfterWait, PagesAndRequestsTakeItFromTheErrorAnswer) {
  const struct {
    const char* what;
    std::string reply;
    FailureCause cause;
    std::optional<seconds> wait;
  } cases[] = {
      {"busy", HttpResponse(503, "Busy", {"Retry-After: 7"}, "busy"), FailureCause::HttpError, seconds(7)},
      {"two answers in one", HttpResponse(429, "Slow Down", {"retry-after: 7", "Retry-After: 9"}, ""),
       FailureCause::HttpError, seconds(7)},
      {"busy, unreadable", HttpResponse(503, "Busy", {"Retry-After: soon"}, ""), FailureCause::HttpError, std::nullopt},
      {"a 200 cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nRetry-After: 3600\r\nConnection: close\r\n\r\nabc",
       FailureCause::ShortBody, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WireServer server([&](const WireRequest&) { return WireReply{c.reply, std::string::npos, true}; });
    const PageAnswer page = FetchPage(server.Url("/p"), {});
    EXPECT_EQ(page.failure.cause, c.cause);
    EXPECT_EQ(page.failure.retryAfter, c.wait);
    WebRequestParams params;
    (void)WebRequest(Text(server.Url("/r")), params);
    EXPECT_EQ(params.failure.cause, c.cause);
    EXPECT_EQ(params.failure.retryAfter, c.wait);
  }
}

}  // namespace
}  // namespace ombrik
