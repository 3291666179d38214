// What a file's answer says in its headers: the status, the validators that let a part file be
// continued, the length, the range it holds and when to come back; and what a try makes of an
// answer, as rules over these values alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "web/failure.h"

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
// The file's length in the Content-Range of a 416 answer, "bytes */LENGTH"; nullopt for any other.
std::optional<std::int64_t> UnsatisfiedRangeLength(std::string_view value);

// The key a part file is continued under: the URL and the server's validator; empty (never
// continued) without a validator.
std::string ResumeKey(std::string_view url, std::string_view validator);

// What a try does with the answer whose body begins, its part file holding `offset` bytes kept
// under `partKey`.
struct BodyStart {
  enum class Action {
    Refuse,    // an error or redirect, or a partial answer that cannot continue the part
    Continue,  // a partial answer that continues the part where it ends
    Whole,     // the whole file: a new version, or the range was ignored; from byte 0
    Complete,  // the part holds the whole file already: a 416 naming the part's length
  };
  Action action = Action::Refuse;
  int refusedStatus = 0;       // the status refused
  bool startOver = false;      // the part cannot be continued: the next try starts from byte 0
  std::int64_t expected = -1;  // the file's whole length, -1 when the answer does not say
};
BodyStart JudgeBodyStart(const AnswerHeaders& answer, std::int64_t offset, std::string_view partKey,
                         std::string_view url);

// What is known when a try ends, and what it failed of; no failure: the file is complete.
struct TryEnd {
  std::string notAudio{};     // the document type the answer turned out to be
  Failure writeFailure{};     // the part file could not take the bytes
  int refusedStatus = 0;      // BodyStart's
  Failure transferFailure{};  // what the transfer itself ended with
  std::int64_t expected = -1;
  std::int64_t received = 0;  // bytes the part file holds
  const AnswerHeaders* answer = nullptr;
};
Failure JudgeTryEnd(const TryEnd& end, std::chrono::system_clock::time_point now);

}  // namespace ombrik
