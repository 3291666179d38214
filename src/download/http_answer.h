// What a file's answer says in its headers: the status, the validators that let a part file be
// continued, the length, the range it holds and when to come back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombrik {

// The headers of the answer being received; reset by every status line (redirects, 1xx).
struct AnswerHeaders {
  long status = 0;
  std::string etag, lastModified, contentRange, retryAfter, contentType;
  std::int64_t contentLength = -1;

  // Takes one header line as the transfer delivers it (CR LF included).
  void Take(std::string_view line);
  // ETag, else Last-Modified; empty when the server gave neither.
  std::string Validator() const { return etag.empty() ? lastModified : etag; }
};

// Whether a Content-Type names a document rather than audio, and which: "text/html" for
// "text/HTML; charset=utf-8"; empty for audio and for anything else that may be a file (an
// unknown binary type, or none at all).
std::string DocumentType(std::string_view contentType);
// The same read from a body's first bytes (a few hundred are enough): "text/html" for an HTML
// page, "application/xml" for other markup, "application/json" for a JSON text, "text/plain"
// for any other text; empty for binary bytes.
std::string DocumentTypeOfBytes(std::string_view head);
// Why an answer is not audio, as a document type; empty when it is to be saved. Its first bytes
// decide: a known audio start is audio and a document's start is not, whatever the Content-Type
// says (stock servers call .wav and .flac text/plain). Only an unknown binary start (or too few
// bytes to tell) is refused for a document Content-Type. A document is named by its
// Content-Type when that names one, else by its bytes.
std::string NotAudioType(std::string_view head, std::string_view contentType);
// Bytes NotAudioType wants to see, when the answer has that many.
inline constexpr std::size_t kSniffBytes = 512;

// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*", then -1).
struct ContentRange {
  std::int64_t first = -1, last = -1, total = -1;
};
std::optional<ContentRange> ParseContentRange(std::string_view value);

}  // namespace ombrik
