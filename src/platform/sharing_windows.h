// For the Windows halves only: a file that another program holds open (a player, an antivirus
// scanner, the search indexer) cannot be replaced or removed until it lets go, which mostly takes
// a moment. Such operations are tried again, briefly, while they fail that way.
#pragma once

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/system_error_windows.h"
#include "platform/windows_path.h"

namespace ombrik::platform {

// How long a file held by another program is waited for before the operation fails: long enough
// for a scanner or the indexer to finish with it, short enough that a track held by a player
// fails in reasonable time.
inline constexpr std::chrono::milliseconds kHeldFileWait{10'000};

// The errors another program's open causes: a share mode that excludes ours, a locked range, and
// the "access denied" that a rename or delete over a file open without FILE_SHARE_DELETE gets
// (which a read-only file gets too: that one fails once the wait is over).
inline bool IsSharingFailure(const std::error_code& error) {
  if (error.category() != std::system_category()) return false;
  const auto code = static_cast<DWORD>(error.value());
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED;
}

// Calls `attempt` (answering a std::error_code, Windows' codes in the system category) until it
// answers anything but a sharing failure, or until `wait` has passed, and answers its last
// answer; a sharing or lock violation that outlasted the wait as
// std::errc::device_or_resource_busy, the portable "held by another program". The pauses grow
// from 10 ms to half a second: a scanner's moment costs little, a long hold few tries.
template <typename Attempt>
std::error_code RetryWhileShared(Attempt attempt, std::chrono::milliseconds wait = kHeldFileWait) {
  const auto giveUp = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(10);
  for (;;) {
    const std::error_code error = attempt();
    if (!IsSharingFailure(error)) return error;
    const auto now = std::chrono::steady_clock::now();
    if (now >= giveUp) {
      if (error.value() == ERROR_ACCESS_DENIED) return error;
      return std::make_error_code(std::errc::device_or_resource_busy);
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, giveUp - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(500));
  }
}

// What an open of `path` for deleting it, sharing everything, answers: ERROR_SUCCESS, or
// ERROR_SHARING_VIOLATION while another program holds it open in a way that keeps it from being
// removed or replaced, ERROR_ACCESS_DENIED when the user may not remove it.
inline DWORD OpenForDeleting(const std::filesystem::path& path) {
  const HANDLE probe =
      ::CreateFileW(WidePath(path).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return ::GetLastError();
  ::CloseHandle(probe);
  return ERROR_SUCCESS;
}

// Why Windows answered "access denied" to replacing or removing `target` (moved there from
// `source`, when there is one): a folder in the way (is_a_directory) or a file the user may not
// change (permission_denied) fails at once; a file another program holds open without
// FILE_SHARE_DELETE (the source too, when a scanner holds it) answers ERROR_SHARING_VIOLATION,
// which RetryWhileShared waits out.
inline std::error_code WhyDenied(const std::filesystem::path& target, const std::filesystem::path* source = nullptr) {
  const DWORD attributes = ::GetFileAttributesW(WidePath(target).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return std::make_error_code(std::errc::is_a_directory);
    if (attributes & FILE_ATTRIBUTE_READONLY) return std::make_error_code(std::errc::permission_denied);
  }
  for (const std::filesystem::path* file : {&target, source}) {
    if (!file) continue;
    const DWORD probe = OpenForDeleting(*file);
    if (probe == ERROR_SHARING_VIOLATION || probe == ERROR_LOCK_VIOLATION) return SystemError(ERROR_SHARING_VIOLATION);
    if (probe == ERROR_ACCESS_DENIED) return std::make_error_code(std::errc::permission_denied);
  }
  return SystemError(ERROR_ACCESS_DENIED);  // whatever it was has passed: tried again
}

}  // namespace ombrik::platform
