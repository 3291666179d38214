#include "download/http_answer.h"

#include <strings.h>

#include <charconv>
#include <cstring>

namespace ombrik {

void AnswerHeaders::Take(std::string_view line) {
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
  const auto is = [name](const char* n) {
    return name.size() == std::strlen(n) && strncasecmp(name.data(), n, name.size()) == 0;
  };
  if (is("ETag"))
    etag = value;
  else if (is("Last-Modified"))
    lastModified = value;
  else if (is("Content-Range"))
    contentRange = value;
  else if (is("Retry-After"))
    retryAfter = value;
  else if (is("Content-Length"))
    std::from_chars(value.data(), value.data() + value.size(), contentLength);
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

}  // namespace ombrik
