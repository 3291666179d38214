#include "web/page_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/web_request.h"
#include "wire_server.h"

namespace ombrik {
namespace {

using testing::HttpResponse;
using testing::WireReply;
using testing::WireRequest;
using testing::WireServer;

// A page request goes on the wire as the general request engine's GET of the same URL did: the
// same request line and header lines, in the same order.
TEST(PageRequest, SendsWhatTheGeneralGetSent) {
  WireServer server;
  const std::string url = server.Url("/m-revision/page?albumId=%E4%B8%AD&page=1&pageSize=2&asc=true");
  const PageAnswer answer = FetchPage(url, {});
  EXPECT_FALSE(answer.failure.failed());
  EXPECT_EQ(answer.body, "ok");
  const WireRequest page = server.Last();
  (void)WebRequest(Text(url));
  const WireRequest general = server.Last();
  EXPECT_EQ(page.method, "GET");
  EXPECT_EQ(page.target, general.target);
  EXPECT_EQ(page.headerLines, general.headerLines);
  EXPECT_EQ(page.Header("Referer"), url);
  EXPECT_EQ(page.Header("Accept-Language"), "zh-cn");
}

// A failed page carries no body, however readable the error answer was: an error page is never
// read as the album's.
TEST(PageRequest, AnswersTheBodyOrWhyThereIsNone) {
  const struct {
    const char* what;
    std::string reply;
    FailureCause cause;
    std::string body;
  } cases[] = {
      {"success", HttpResponse(200, "OK", {}, R"({"data":{}})"), FailureCause::None, R"({"data":{}})"},
      {"a JSON error answer", HttpResponse(503, "Busy", {"Retry-After: 7"}, R"({"data":{"totalCount":5}})"),
       FailureCause::HttpError, ""},
      {"not found", HttpResponse(404, "Not Found", {}, "<html></html>"), FailureCause::NotFound, ""},
      {"short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nabc", FailureCause::ShortBody, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WireServer server([&](const WireRequest&) { return WireReply{c.reply, std::string::npos, true}; });
    const PageAnswer answer = FetchPage(server.Url("/p"), {});
    EXPECT_EQ(answer.failure.cause, c.cause);
    EXPECT_EQ(answer.body, c.body);
    if (c.cause == FailureCause::HttpError) {
      EXPECT_EQ(answer.failure.httpStatus, 503);
      EXPECT_EQ(answer.failure.retryAfter, std::chrono::seconds(7));
    }
  }
}

TEST(PageRequest, RefusesAnAnswerBeyondItsLimitAndSchemesOtherThanHttp) {
  const std::string huge(PageRequest::kMaxBody + 1, 'a');
  WireServer server([&](const WireRequest&) { return WireReply{HttpResponse(200, "OK", {}, huge)}; });
  const PageAnswer tooLarge = FetchPage(server.Url("/p"), {});
  EXPECT_EQ(tooLarge.failure.cause, FailureCause::TooLarge);
  EXPECT_TRUE(tooLarge.body.empty());
  EXPECT_EQ(FetchPage("ftp://127.0.0.1/p", {}).failure.cause, FailureCause::SchemeRefused);
}

}  // namespace
}  // namespace ombrik
