#include "web/failure.h"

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
    default:
      f.cause = FailureCause::Other;
      f.detail = std::strerror(error);
  }
  return f;
}

}  // namespace ombrik
