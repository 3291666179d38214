// What a try makes of an answer: the rules over its status and headers, without a server, for
// the cases a server rarely sends on purpose.
#include "download/http_answer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace ombrik {
namespace {

// Builds an AnswerHeaders from a status and optional headers; the defaults leave Content-Range and
// ETag empty and the length at -1, which the rows below read as unknown.
AnswerHeaders Answer(long status, std::string contentRange = {}, std::string etag = {}, std::int64_t length = -1) {
  AnswerHeaders a;
  a.status = status;
  a.contentRange = std::move(contentRange);
  a.etag = std::move(etag);
  a.contentLength = length;
  return a;
}

// Each row gives JudgeBodyStart an answer and the offset already held. At offset 400, "bytes
// 400-999/1000" continues with 1000 expected; a range starting at 0 is refused with startOver,
// because the kept part would not line up with the body.
TEST(JudgeBodyStart, AnAnswerContinuesThePartOnlyWhereAndAsItEnds) {
  const std::string url = "https://h/a.wav";
  // The key pairs the URL with validator "\"v1\""; rows whose ETag is "\"v2\"" are refused as
  // another version.
  const std::string key = ResumeKey(url, "\"v1\"");
  using A = BodyStart::Action;
  const struct {
    const char* what;
    AnswerHeaders answer;
    std::int64_t offset;
    A action;
    int refused;
    bool startOver;
    std::int64_t expected;
  } cases[] = {
      {"a whole file", Answer(200, "", "\"v1\"", 1000), 0, A::Whole, 0, false, 1000},
      {"a whole file of unknown length", Answer(200), 0, A::Whole, 0, false, -1},
      {"the server ignored the range", Answer(200, "", "\"v2\"", 1000), 400, A::Whole, 0, false, 1000},
      {"the rest of the same version", Answer(206, "bytes 400-999/1000", "\"v1\""), 400, A::Continue, 0, false, 1000},
      {"the rest, no validator sent", Answer(206, "bytes 400-999/1000"), 400, A::Continue, 0, false, 1000},
      {"the rest of an unknown length", Answer(206, "bytes 400-999/*", "\"v1\""), 400, A::Continue, 0, false, -1},
      {"the rest of another version", Answer(206, "bytes 400-999/1000", "\"v2\""), 400, A::Refuse, 206, true, -1},
      {"a range that starts elsewhere", Answer(206, "bytes 0-999/1000", "\"v1\""), 400, A::Refuse, 206, true, -1},
      {"a range that makes no sense", Answer(206, "bytes 999-400/1000", "\"v1\""), 400, A::Refuse, 206, true, -1},
      {"a partial answer not asked for", Answer(206, "bytes 0-99/1000"), 0, A::Refuse, 206, false, -1},
      {"past the end of the file", Answer(416), 400, A::Refuse, 416, true, -1},
      {"the part is the whole file", Answer(416, "bytes */400", "\"v1\""), 400, A::Complete, 0, false, 400},
      {"the part is the whole file, no validator", Answer(416, "bytes */400"), 400, A::Complete, 0, false, 400},
      {"the whole file is longer", Answer(416, "bytes */1000", "\"v1\""), 400, A::Refuse, 416, true, -1},
      {"the whole file is shorter", Answer(416, "bytes */300"), 400, A::Refuse, 416, true, -1},
      {"another version of the part's length", Answer(416, "bytes */400", "\"v2\""), 400, A::Refuse, 416, true, -1},
      {"not the unsatisfied form", Answer(416, "bytes 0-399/400"), 400, A::Refuse, 416, true, -1},
      {"416 without a part", Answer(416), 0, A::Refuse, 416, false, -1},
      {"not found", Answer(404), 400, A::Refuse, 404, false, -1},
      {"a redirect not followed", Answer(302), 0, A::Refuse, 302, false, -1},
  };
  // SCOPED_TRACE puts the row's description into any failure message from the checks that follow.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const BodyStart start = JudgeBodyStart(c.answer, c.offset, key, url);
    EXPECT_EQ(start.action, c.action);
    EXPECT_EQ(start.refusedStatus, c.refused);
    EXPECT_EQ(start.startOver, c.startOver);
    EXPECT_EQ(start.expected, c.expected);
  }
  // An empty validator gives an empty key, so a part downloaded without one has nothing to match
  // on a later try.
  EXPECT_EQ(ResumeKey(url, ""), "");  // no validator: never continued
}

// Rows check priority: notAudio wins over a write failure, and a write failure wins over a
// transfer failure. Refused 404 maps to NotFound, 503 to HttpError, and 302 or 206 to Other. A
// received count that differs from expected in either direction is ShortBody, and zero bytes with
// no expected length is EmptyAnswer.
TEST(JudgeTryEnd, TheFirstReasonThatHoldsIsTheFailure) {
  const auto now = std::chrono::system_clock::now();
  AnswerHeaders busy = Answer(503);
  busy.retryAfter = "7";
  const AnswerHeaders ok = Answer(200);
  const AnswerHeaders missing = Answer(404);
  const AnswerHeaders moved = Answer(302);
  const AnswerHeaders partial = Answer(206);
  // MakeFailure builds a Failure carrying only the given cause, to stand in as the write or
  // transfer error.
  const Failure reset = MakeFailure(FailureCause::Reset);
  const Failure full = MakeFailure(FailureCause::DiskFull);
  const struct {
    const char* what;
    TryEnd end;
    FailureCause cause;
    int httpStatus;
  } cases[] = {
      {"complete", {.expected = 10, .received = 10, .answer = &ok}, FailureCause::None, 0},
      {"complete, length unknown", {.received = 10, .answer = &ok}, FailureCause::None, 0},
      {"a page, whatever else went wrong",
       {.notAudio = "text/html", .writeFailure = full, .received = 0, .answer = &ok},
       FailureCause::NotAudio,
       200},
      {"the disk before the connection",
       {.writeFailure = full, .transferFailure = reset, .answer = &ok},
       FailureCause::DiskFull,
       200},
      {"an error status", {.refusedStatus = 503, .answer = &busy}, FailureCause::HttpError, 503},
      {"not found", {.refusedStatus = 404, .answer = &missing}, FailureCause::NotFound, 404},
      {"a redirect not followed", {.refusedStatus = 302, .answer = &moved}, FailureCause::Other, 302},
      {"a partial answer not asked for", {.refusedStatus = 206, .answer = &partial}, FailureCause::Other, 206},
      {"the connection broke",
       {.transferFailure = reset, .expected = 10, .received = 4, .answer = &ok},
       FailureCause::Reset,
       200},
      {"fewer bytes than announced", {.expected = 10, .received = 4, .answer = &ok}, FailureCause::ShortBody, 200},
      {"more bytes than announced", {.expected = 10, .received = 12, .answer = &ok}, FailureCause::ShortBody, 200},
      {"nothing at all", {.received = 0, .answer = &ok}, FailureCause::EmptyAnswer, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Failure failure = JudgeTryEnd(c.end, now);
    EXPECT_EQ(failure.cause, c.cause);
    EXPECT_EQ(failure.httpStatus, c.httpStatus);
  }
  // The 503 row's Retry-After "7" must come back parsed as seven seconds.
  const Failure retry = JudgeTryEnd({.refusedStatus = 503, .answer = &busy}, now);
  ASSERT_TRUE(retry.retryAfter.has_value());
  EXPECT_EQ(*retry.retryAfter, std::chrono::seconds(7));
}

// The latest answer's first Retry-After, read as for pages; a 200 that broke off asks for nothing.
TEST(JudgeTryEnd, TakesTheWaitFromTheLatestErrorAnswer) {
  const auto now = std::chrono::system_clock::now();
  AnswerHeaders headers;
  // The second status line starts a new answer, so the 503's "60" no longer counts. Within the
  // 429, the lower-case header still matches, and the first value, 7, wins over 9.
  for (const char* line : {"HTTP/1.1 503 Busy\r\n", "Retry-After: 60\r\n", "HTTP/1.1 429 Slow Down\r\n",
                           "retry-after: 7\r\n", "Retry-After: 9\r\n"}) {
    headers.Take(line);
  }
  EXPECT_EQ(JudgeTryEnd({.refusedStatus = 429, .answer = &headers}, now).retryAfter, std::chrono::seconds(7));
  AnswerHeaders ok = Answer(200);
  ok.retryAfter = "7";
  const Failure reset = MakeFailure(FailureCause::Reset);
  // The 200 carries Retry-After "7", but a connection that broke off asks for no wait.
  const Failure broken = JudgeTryEnd({.transferFailure = reset, .expected = 10, .received = 4, .answer = &ok}, now);
  EXPECT_EQ(broken.cause, FailureCause::Reset);
  EXPECT_FALSE(broken.retryAfter.has_value());
}

}  // namespace
}  // namespace ombrik
