#include "web/failure.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ombrik {

bool IsTransient(const Failure& f) {
  switch (f.cause) {
    case FailureCause::Timeout:
    case FailureCause::Reset:
    case FailureCause::ShortBody:
      return true;
    case FailureCause::HttpError:
      switch (f.httpStatus) {
        case 408:
        case 425:
        case 429:
        case 500:
        case 502:
        case 503:
        case 504:
          return true;
        default:
          return false;
      }
    default:
      return false;
  }
}

Failure FailureFromStatus(int status) {
  if (status < 400) return {};
  Failure f;
  f.cause = status == 404 || status == 410 ? FailureCause::NotFound : FailureCause::HttpError;
  f.httpStatus = status;
  return f;
}

Failure FailureFromErrno(int error) {
  Failure f;
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      f.cause = FailureCause::DiskFull;
      break;
    case ENAMETOOLONG:
      f.cause = FailureCause::NameTooLong;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      f.cause = FailureCause::Permission;
      break;
    case ENOENT:
    case ENOTDIR:
      f.cause = FailureCause::NoSuchFolder;
      break;
    default:
      f.cause = FailureCause::Other;
      f.detail = std::strerror(error);
  }
  return f;
}

std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value, std::chrono::system_clock::time_point now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Anything past a day is "too long" however it is written; no need to read it exactly.
    if (value.size() > 6) return std::chrono::seconds{999'999};
    return std::chrono::seconds{std::stol(std::string{value})};
  }
  const time_t when = curl_getdate(std::string{value}.c_str(), nullptr);
  if (when == -1) return std::nullopt;
  const auto wait = std::chrono::system_clock::from_time_t(when) - now;
  return std::max(std::chrono::seconds{0}, std::chrono::ceil<std::chrono::seconds>(wait));
}

}  // namespace ombrik
