/*
 * Maps HTTP statuses, errno values and std::error_code values onto FailureCause, and decides which
 * failures merit another try. FailureFromError sends generic-category codes straight to
 * FailureFromErrno and, on Windows, maps a few system codes itself. It then falls back to the
 * code's portable error condition, and finally to Other with the code's own message.
 */
#include "web/failure.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ombrik {

// HttpError statuses outside the list, and every other cause, NotFound included, count as lasting.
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
  // Any status below 400, 0 included, gives cause None.
  if (status < 400) return {};
  Failure f;
  // 404 and 410 become NotFound, which IsTransient never retries.
  f.cause = status == 404 || status == 410 ? FailureCause::NotFound : FailureCause::HttpError;
  f.httpStatus = status;
  return f;
}

Failure FailureFromErrno(int error) {
  Failure f;
  switch (error) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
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
    case EBUSY:
      f.cause = FailureCause::HeldOpen;
      break;
    default:
      f.cause = FailureCause::Other;
      // Only Other carries a detail: the system's text for the number.
      f.detail = std::strerror(error);
  }
  return f;
}

Failure FailureFromError(std::error_code error) {
  if (!error) return {};
  if (error.category() == std::generic_category()) return FailureFromErrno(error.value());
#ifdef _WIN32
  // Windows' own codes, by number: ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
  // ERROR_WRITE_PROTECT, ERROR_HANDLE_DISK_FULL, ERROR_DISK_FULL, ERROR_FILENAME_EXCED_RANGE.
  if (error.category() == std::system_category()) {
    switch (error.value()) {
      case 2:
      case 3:
        return MakeFailure(FailureCause::NoSuchFolder);
      case 5:
      case 19:
        return MakeFailure(FailureCause::Permission);
      case 39:
      case 112:
        return MakeFailure(FailureCause::DiskFull);
      case 206:
        return MakeFailure(FailureCause::NameTooLong);
      default:
        break;
    }
  }
#endif
  // The portable condition gives a platform code its errno meaning where the category knows one.
  const std::error_condition condition = error.default_error_condition();
  if (condition.category() == std::generic_category() && condition.value() != 0) {
    Failure f = FailureFromErrno(condition.value());
    // For an unmapped errno, the code's own message replaces strerror's text.
    if (f.cause == FailureCause::Other) f.detail = error.message();
    return f;
  }
  return MakeFailure(FailureCause::Other, error.message());
}

}  // namespace ombrik
