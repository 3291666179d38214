// What a file's answer says in its headers: the status, the validators that let a part file be
// continued, the length, the range it holds and when to come back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombrik {

// The headers of the answer being received; reset by every status line (redirects, 1xx).
struct AnswerHeaders {
  long status = 0;
  std::string etag, lastModified, contentRange, retryAfter;
  std::int64_t contentLength = -1;

  // Takes one header line as the transfer delivers it (CR LF included).
  void Take(std::string_view line);
  // ETag, else Last-Modified; empty when the server gave neither.
  std::string Validator() const { return etag.empty() ? lastModified : etag; }
};

// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*", then -1).
struct ContentRange {
  std::int64_t first = -1, last = -1, total = -1;
};
std::optional<ContentRange> ParseContentRange(std::string_view value);

}  // namespace ombrik
