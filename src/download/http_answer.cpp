/*
 * Reads an HTTP answer's header lines into AnswerHeaders and turns them, with a body's first
 * bytes, into decisions for one download try. Take fills the fields line by line; DocumentType and
 * DocumentTypeOfBytes classify an answer by its header and by its bytes, and NotAudioType weighs
 * both after checking for an audio signature. ParseContentRange, UnsatisfiedRangeLength and
 * ResumeKey feed JudgeBodyStart, which decides whether a part file continues, starts over, is
 * already complete or is refused. JudgeTryEnd then turns what the try saw into one Failure.
 */
#include "download/http_answer.h"

#include "download/audio_signature.h"
#include "text/ascii.h"
#include "web/retry.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

namespace ombrik {

void AnswerHeaders::Take(std::string_view line) {
  // A status line begins a new answer, so every earlier header is dropped. The status is read from
  // the digits after the first space and stays 0 if none parse.
  if (line.starts_with("HTTP/")) {
    *this = {};
    const std::size_t space = line.find(' ');
    if (space != std::string_view::npos) std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
    return;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
    value.remove_suffix(1);
  }
  // Names compare case-insensitively and only whole: "ETags" does not match "ETag".
  const auto is = [name](const char* n) {
    return name.size() == std::strlen(n) && strncasecmp(name.data(), n, name.size()) == 0;
  };
  // A repeated header other than Retry-After replaces the earlier value. A Content-Length that
  // does not start with digits leaves the -1 in place.
  if (is("ETag"))
    etag = value;
  else if (is("Last-Modified"))
    lastModified = value;
  else if (is("Content-Range"))
    contentRange = value;
  else if (is("Retry-After") && retryAfter.empty())  // the first one counts, as for pages
    retryAfter = value;
  else if (is("Content-Type"))
    contentType = value;
  else if (is("Content-Length"))
    std::from_chars(value.data(), value.data() + value.size(), contentLength);
}

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Valid UTF-8 (ASCII among it) with no control bytes but white space. A sequence cut by the end
// of the bytes seen counts, since the body goes on.
bool IsText(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if ((b < 0x20 && !IsSpace(s[i])) || b == 0x7F) return false;
      ++i;
      continue;
    }
    // A lead byte from C2 to DF starts two bytes, F0 to F4 four, and any other from E0 up three. A
    // byte from 80 to C1 cannot lead, so the bytes are binary.
    const std::size_t length = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    if (length == 0) return false;
    for (std::size_t k = 1; k < length; ++k) {
      // The window can end inside a character, so reaching the end mid-sequence still counts as
      // text.
      if (i + k == s.size()) return true;
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

std::string DocumentType(std::string_view contentType) {
  // For example, "Text/HTML ; charset=utf-8" is cut at ';' and lowered to "text/html ", and the
  // trailing space is then removed.
  std::string type = AsciiLower(contentType.substr(0, contentType.find(';')));
  while (!type.empty() && IsSpace(type.back())) type.pop_back();
  const bool document = type.starts_with("text/") || type == "application/json" || type.ends_with("+json") ||
                        type == "application/xml" || type.ends_with("+xml") || type == "application/javascript";
  return document ? type : std::string();
}

std::string DocumentTypeOfBytes(std::string_view head) {
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  while (!head.empty() && IsSpace(head.front())) head.remove_prefix(1);
  if (head.size() < 2) return {};
  const std::string_view seen = head.substr(0, kSniffBytes);
  if (!IsText(seen)) return {};
  const char first = head[0];
  const char second = head[1];
  // A '<' followed by '!', '?', '/' or a letter is markup. It is HTML when any mark appears
  // anywhere in the lowered window, so "<?xml ...><html" gives text/html.
  if (first == '<' &&
      (second == '!' || second == '?' || second == '/' || std::isalpha(static_cast<unsigned char>(second)))) {
    const std::string lower = AsciiLower(seen);
    for (const char* mark : {"<html", "<!doctype html", "<head", "<body"}) {
      if (lower.find(mark) != std::string::npos) return "text/html";
    }
    return "application/xml";
  }
  if (first == '{' && (second == '"' || second == '}' || IsSpace(second))) return "application/json";
  if (first == '[' && std::string_view("{[\"-0123456789tfn] \t\r\n").find(second) != std::string_view::npos) {
    return "application/json";
  }
  return "text/plain";
}

std::string NotAudioType(std::string_view head, std::string_view contentType) {
  if (AudioSignatureOf(head) != AudioSignature::None) return {};
  std::string named = DocumentType(contentType);
  const std::string seen = DocumentTypeOfBytes(head);
  // If the bytes look binary, the header's document type decides, which is empty when it names
  // none. If the bytes are text and the header names a document, the header's type wins. Otherwise
  // the bytes' type is used, so an "audio/mpeg" answer starting "<html" gives text/html.
  return seen.empty() || !named.empty() ? named : seen;
}

std::optional<ContentRange> ParseContentRange(std::string_view v) {
  if (!v.starts_with("bytes ")) return std::nullopt;
  v.remove_prefix(6);
  ContentRange r;
  const char* end = v.data() + v.size();
  auto [p, e] = std::from_chars(v.data(), end, r.first);
  if (e != std::errc{} || p == end || *p != '-') return std::nullopt;
  auto [q, e2] = std::from_chars(p + 1, end, r.last);
  if (e2 != std::errc{} || q == end || *q != '/' || r.last < r.first) return std::nullopt;
  if (std::string_view(q + 1, end - q - 1) != "*") {
    auto [t, e3] = std::from_chars(q + 1, end, r.total);
    if (e3 != std::errc{} || t != end || r.total <= r.last) return std::nullopt;
  }
  return r;
}

std::optional<std::int64_t> UnsatisfiedRangeLength(std::string_view v) {
  if (!v.starts_with("bytes */")) return std::nullopt;
  v.remove_prefix(8);
  std::int64_t length = -1;
  const char* end = v.data() + v.size();
  auto [p, e] = std::from_chars(v.data(), end, length);
  if (e != std::errc{} || p != end || p == v.data() || length < 0) return std::nullopt;
  return length;
}

std::string ResumeKey(std::string_view url, std::string_view validator) {
  return validator.empty() ? std::string() : std::string(url) + "\n" + std::string(validator);
}

BodyStart JudgeBodyStart(const AnswerHeaders& answer, std::int64_t offset, std::string_view partKey,
                         std::string_view url) {
  const long status = answer.status;
  if (status == 416 && offset > 0 && UnsatisfiedRangeLength(answer.contentRange) == offset) {
    // The range from the part's end lies past the end of a file exactly the part's length: an
    // earlier run fetched it whole and could not give it its name. It is the same version unless
    // the server says otherwise (the If-Range sent would have brought the new one whole).
    const std::string validator = answer.Validator();
    if (validator.empty() || ResumeKey(url, validator) == partKey)
      return {.action = BodyStart::Action::Complete, .expected = offset};
  }
  // Any status from 300 up is refused, and so is a 206 when no range was asked for. A 416 against
  // a part means the range lies past the file's end, so the next try starts from byte 0.
  if (status >= 300 || (status == 206 && offset == 0)) {
    return {.action = BodyStart::Action::Refuse,
            .refusedStatus = static_cast<int>(status),
            .startOver = status == 416 && offset > 0};
  }
  // A 206 continues the part only if it starts exactly at the part's end. When the server sends a
  // validator, it must also give the key the part was kept under; a missing validator does not
  // refuse it. The expected length is the total, or -1 for "*".
  if (offset > 0 && status == 206) {
    const auto range = ParseContentRange(answer.contentRange);
    const std::string validator = answer.Validator();
    if (!range || range->first != offset || (!validator.empty() && ResumeKey(url, validator) != partKey)) {
      return {.action = BodyStart::Action::Refuse, .refusedStatus = 206, .startOver = true};
    }
    return {.action = BodyStart::Action::Continue, .expected = range->total};
  }
  // Any other answer below 300, such as a 200 to a range request, is the whole file from byte 0,
  // expecting its Content-Length.
  return {.action = BodyStart::Action::Whole, .expected = answer.contentLength};
}

Failure JudgeTryEnd(const TryEnd& end, std::chrono::system_clock::time_point now) {
  const int refused = end.refusedStatus;
  Failure failure;
  // The first case that applies decides, in this order: not audio, a write failure, a refused
  // status, a 206, and then the transfer's own result.
  if (!end.notAudio.empty()) {
    failure = MakeFailure(FailureCause::NotAudio, end.notAudio);
  } else if (end.writeFailure.failed()) {
    failure = end.writeFailure;
  } else if (refused >= 400 || (refused >= 300 && refused != 206)) {
    failure = FailureFromStatus(refused);
    if (!failure.failed()) failure = MakeFailure(FailureCause::Other, "HTTP " + std::to_string(refused));
    if (end.answer) failure.retryAfter = RetryAfterWait(end.answer->status, end.answer->retryAfter, now);
  } else if (refused == 206) {
    failure = MakeFailure(FailureCause::Other, "a partial answer that was not asked for");
  } else {
    failure = end.transferFailure;
    // A clean transfer still fails if the answer gave a length the bytes do not match; expecting
    // 1000 and holding 600 gives ShortBody. With zero bytes and no mismatch, it gives EmptyAnswer.
    if (!failure.failed() && end.expected >= 0 && end.received != end.expected) {
      failure = MakeFailure(FailureCause::ShortBody);
    } else if (!failure.failed() && end.received == 0) {
      failure = MakeFailure(FailureCause::EmptyAnswer);  // no audio either
    }
  }
  if (failure.failed() && failure.httpStatus == 0 && end.answer)
    failure.httpStatus = static_cast<int>(end.answer->status);
  return failure;
}

}  // namespace ombrik
