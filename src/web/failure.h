// Why a request or a download did not succeed: one value for the retry decision and for the
// reason a front end shows (in its own words: frontend/reasons.h).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace ombrik {

enum class FailureCause {
  None,
  Cancelled,              // the user stopped the run
  SchemeRefused,          // an address of a scheme other than http and https
  BadAddress,             // no host, or an address that cannot be requested as it stands
  HostNotFound,           // the name does not resolve
  Refused,                // nobody listens there
  Timeout,                // no connection, or no data, within the time-out
  Reset,                  // the connection broke or closed mid-answer
  Tls,                    // the TLS handshake failed
  CertificateNotTrusted,  // the server's certificate does not verify
  NotFound,               // HTTP 404 or 410
  HttpError,              // any other error status
  ShortBody,              // fewer bytes than the server announced
  TooLarge,               // an answer over the size the program keeps
  DiskFull,
  NameTooLong,
  Permission,
  NoSuchFolder,
  NoFreeName,         // number mode: name(1) to name(99) are all taken
  InUse,              // another download writes the same file
  HeldOpen,           // another program has the file open and keeps it from being replaced or
                      // removed (Windows), still after a while of trying
  RetryAfterTooLong,  // the server asked us to come back later than we wait
  NotAudio,           // a successful answer that is a document (HTML, JSON, XML, text); detail:
                      // its content type, or what its first bytes are
  EmptyAnswer,        // a successful answer without a byte
  NameClash,          // another track of the run gets the same file name; detail: its number
  Other,
};

struct Failure {
  FailureCause cause = FailureCause::None;
  int httpStatus = 0;  // the final answer's status, when one arrived
  // The host name for HostNotFound, the scheme for SchemeRefused, a system or library message
  // for Other; empty when the cause says it all.
  std::string detail;
  // What the server's Retry-After asked for.
  std::optional<std::chrono::seconds> retryAfter;

  bool failed() const { return cause != FailureCause::None; }
};

inline Failure MakeFailure(FailureCause cause, std::string detail = {}) {
  Failure f;
  f.cause = cause;
  f.detail = std::move(detail);
  return f;
}

// What can heal by trying again: time-outs, broken connections, short bodies, and the statuses
// 408, 425, 429, 500, 502, 503 and 504.
bool IsTransient(const Failure& failure);

// The failure an HTTP status stands for; None below 400.
Failure FailureFromStatus(int status);
// The failure a system error number stands for, when writing a file.
Failure FailureFromErrno(int error);
// The same for an error of the platform's file calls (an errno, or a Windows error code).
Failure FailureFromError(std::error_code error);

}  // namespace ombrik
