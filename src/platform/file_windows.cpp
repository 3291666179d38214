#include "platform/file.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/system_error_windows.h"
#include "platform/windows_path.h"

namespace ombrik::platform {
namespace {

HANDLE H(File::Native native) { return static_cast<HANDLE>(native); }

// Locks are mandatory on Windows (a locked range cannot be read or written through another
// handle), so the whole-file lock takes one byte far past any data: lockers exclude each other
// and readers and writers are not kept out.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
constexpr DWORD kLockOffsetLow = 0xFFFFFFF0;

OVERLAPPED At(std::int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return at;
}

// The most one ReadFile or WriteFile call moves.
constexpr std::size_t kMostPerCall = 1u << 30;

// The one write-all loop: `writeSome(done, size, wrote)` writes `size` bytes from byte `done` on
// and answers as WriteFile does. A write that makes no progress counts as a full disk.
template <typename WriteSome>
std::size_t WriteEvery(std::string_view bytes, std::error_code& error, WriteSome writeSome) {
  error.clear();
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    if (!writeSome(done, static_cast<DWORD>(std::min(bytes.size() - done, kMostPerCall)), wrote)) {
      error = LastError();
      break;
    }
    if (wrote == 0) {
      error = std::make_error_code(std::errc::no_space_on_device);
      break;
    }
    done += wrote;
  }
  return done;
}

}  // namespace

File::File(File&& other) noexcept
    : native_(std::exchange(other.native_, INVALID_HANDLE_VALUE)), appending_(std::exchange(other.appending_, false)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    native_ = std::exchange(other.native_, INVALID_HANDLE_VALUE);
    appending_ = std::exchange(other.appending_, false);
  }
  return *this;
}

File File::Open(const std::filesystem::path& path, const OpenOptions& options, std::error_code& error) {
  DWORD access = GENERIC_READ;
  if (options.write) access |= GENERIC_WRITE;
  DWORD disposition = OPEN_EXISTING;
  if (options.createNew) {
    disposition = CREATE_NEW;
  } else if (options.create) {
    disposition = options.truncate ? CREATE_ALWAYS : OPEN_ALWAYS;
  } else if (options.truncate) {
    disposition = TRUNCATE_EXISTING;
  }
  // Shared for deleting too: a part file is renamed over its target, or removed, while open.
  // FILE_FLAG_BACKUP_SEMANTICS opens folders too (for their flush and for a lock on them).
  File file;
  file.native_ = ::CreateFileW(WidePath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file.native_ == INVALID_HANDLE_VALUE) {
    error = LastError();
    if (::GetLastError() == ERROR_FILE_EXISTS) error = std::make_error_code(std::errc::file_exists);
    return {};
  }
  error.clear();
  bool regular = true;
  if (options.regularOnly || options.write) {
    if (std::error_code e = file.IsRegular(regular)) {
      error = e;
      return {};
    }
  }
  if (!regular && options.regularOnly) {
    error = NotARegularFile();
    return {};
  }
  if (!regular && options.write) {  // as POSIX refuses to open a folder for writing
    error = std::make_error_code(std::errc::is_a_directory);
    return {};
  }
  if (options.append) file.appending_ = true;
  return file;
}

bool File::isOpen() const { return native_ != INVALID_HANDLE_VALUE; }

std::error_code File::Close() {
  if (!isOpen()) return {};
  if (!::CloseHandle(H(std::exchange(native_, INVALID_HANDLE_VALUE)))) return LastError();
  return {};
}

std::size_t File::ReadAt(std::int64_t offset, char* out, std::size_t n, std::error_code& error) const {
  error.clear();
  std::size_t done = 0;
  while (done < n) {
    OVERLAPPED at = At(offset + static_cast<std::int64_t>(done));
    DWORD got = 0;
    if (!::ReadFile(H(native_), out + done, static_cast<DWORD>(std::min(n - done, kMostPerCall)), &got, &at)) {
      if (::GetLastError() != ERROR_HANDLE_EOF) error = LastError();
      break;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

std::size_t File::Read(char* out, std::size_t n, std::error_code& error) {
  error.clear();
  DWORD got = 0;
  if (!::ReadFile(H(native_), out, static_cast<DWORD>(std::min(n, kMostPerCall)), &got, nullptr)) {
    if (::GetLastError() != ERROR_HANDLE_EOF) error = LastError();
    return 0;
  }
  return got;
}

std::size_t File::WriteAll(std::string_view bytes, std::error_code& error) {
  return WriteEvery(bytes, error, [&](std::size_t done, DWORD size, DWORD& wrote) {
    // An offset of all ones writes at the end: the append of a file opened to append.
    OVERLAPPED end{};
    end.Offset = end.OffsetHigh = 0xFFFFFFFF;
    return ::WriteFile(H(native_), bytes.data() + done, size, &wrote, appending_ ? &end : nullptr);
  });
}

std::size_t File::WriteAllAt(std::int64_t offset, std::string_view bytes, std::error_code& error) {
  return WriteEvery(bytes, error, [&](std::size_t done, DWORD size, DWORD& wrote) {
    OVERLAPPED at = At(offset + static_cast<std::int64_t>(done));
    return ::WriteFile(H(native_), bytes.data() + done, size, &wrote, &at);
  });
}

std::error_code File::Size(std::int64_t& size) const {
  LARGE_INTEGER value;
  if (!::GetFileSizeEx(H(native_), &value)) return LastError();
  size = value.QuadPart;
  return {};
}

std::error_code File::IsRegular(bool& regular) const {
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileType(H(native_)) != FILE_TYPE_DISK) {
    regular = false;
    return {};
  }
  if (!::GetFileInformationByHandle(H(native_), &info)) return LastError();
  regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  return {};
}

std::error_code File::Truncate(std::int64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  if (!::SetFileInformationByHandle(H(native_), FileEndOfFileInfo, &end, sizeof end)) return LastError();
  return {};
}

std::error_code File::SeekToEnd() {
  LARGE_INTEGER zero{};
  if (!::SetFilePointerEx(H(native_), zero, nullptr, FILE_END)) return LastError();
  return {};
}

std::error_code File::SeekTo(std::int64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  if (!::SetFilePointerEx(H(native_), to, nullptr, FILE_BEGIN)) return LastError();
  return {};
}

std::error_code File::FlushData() { return Flush(); }

std::error_code File::Flush() {
  if (!::FlushFileBuffers(H(native_))) return LastError();
  return {};
}

void File::StartWriteback(std::int64_t, std::int64_t) {}

std::error_code File::Lock() {
  OVERLAPPED at{};
  at.Offset = kLockOffsetLow;
  at.OffsetHigh = kLockOffsetHigh;
  if (!::LockFileEx(H(native_), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) return LastError();
  return {};
}

std::error_code File::TryLock(bool& taken) {
  taken = false;
  OVERLAPPED at{};
  at.Offset = kLockOffsetLow;
  at.OffsetHigh = kLockOffsetHigh;
  if (!::LockFileEx(H(native_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    if (::GetLastError() == ERROR_LOCK_VIOLATION) return {};
    return LastError();
  }
  taken = true;
  return {};
}

}  // namespace ombrik::platform
