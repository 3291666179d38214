/*
 * Answers the same path questions on Windows through Win32. Kind, read-only bit, size and write
 * time come from one GetFileAttributesExW call. Identity comes from an open handle's volume serial
 * and file index. For StatusOf, IsRegularFile and RemoveFile a missing path is no error.
 * Permission copying does nothing, and every folder is taken to need Windows' name rules.
 */
#include "platform/file_system.h"

#include <windows.h>

#include "platform/sharing_windows.h"
#include "platform/system_error_windows.h"
#include "platform/windows_path.h"

namespace ombrik::platform {
namespace {

// Both codes count as a missing path: the file itself, or a folder on the way to it.
bool IsNotFound(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// On success fills `data`, clears `error` and answers true; otherwise sets `error` from the last
// Win32 error and answers false.
bool AttributesOf(const std::filesystem::path& path, WIN32_FILE_ATTRIBUTE_DATA& data, std::error_code& error) {
  if (::GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) {
    error.clear();
    return true;
  }
  error = LastError();
  return false;
}

// A handle that reads only the file's identity, for a file or a folder alike.
HANDLE OpenForIdentity(const std::filesystem::path& path) {
  // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a folder, and full sharing keeps other
  // programs' open handles from refusing it.
  return ::CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

FileStatus StatusOf(const std::filesystem::path& path, std::error_code& error) {
  FileStatus status;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!AttributesOf(path, data, error)) {
    // A missing path gives the default FileStatus and a clear error.
    if (IsNotFound(::GetLastError())) error.clear();
    return status;
  }
  const DWORD attributes = data.dwFileAttributes;
  // A junction or a link to a folder stands in the way as a folder does.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    status.kind = FileKind::Folder;
  } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    status.kind = FileKind::Link;
  } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
    status.kind = FileKind::Other;
  } else {
    status.kind = FileKind::Regular;
  }
  status.readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  return status;
}

bool IsRegularFile(const std::filesystem::path& path, std::error_code& error) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!AttributesOf(path, data, error)) {
    if (IsNotFound(::GetLastError())) error.clear();
    return false;
  }
  // A reparse point that is no folder (a link to a file, a file kept in the cloud) is its file.
  return (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

std::uintmax_t FileSize(const std::filesystem::path& path, std::error_code& error) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!AttributesOf(path, data, error)) return 0;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    error = std::make_error_code(std::errc::is_a_directory);
    return 0;
  }
  // The size comes in two 32-bit halves: a high of 1 and a low of 16 give 4294967312.
  return (static_cast<std::uintmax_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::int64_t LastWrittenAt(const std::filesystem::path& path, std::error_code& error) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!AttributesOf(path, data, error)) return 0;
  // FILETIME counts 100 ns steps since 1601.
  constexpr std::int64_t kStepsPerSecond = 10'000'000;
  constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
  const std::int64_t steps =
      (static_cast<std::int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  // Division truncates, then the epoch moves: 116444736000000000 steps give 0, the start of 1970.
  return steps / kStepsPerSecond - kSecondsFrom1601To1970;
}

void RemoveFile(const std::filesystem::path& path, std::error_code& error) {
  // The attempt runs inside RetryWhileShared, which may call it again while the file is held
  // elsewhere.
  error = RetryWhileShared([&path]() -> std::error_code {
    if (::DeleteFileW(WidePath(path).c_str())) return {};
    const DWORD code = ::GetLastError();
    // A file already gone counts as removed; access denied goes to WhyDenied for its reason.
    if (IsNotFound(code)) return {};
    return code == ERROR_ACCESS_DENIED ? WhyDenied(path) : SystemError(code);
  });
}

void CreateFolders(const std::filesystem::path& folder, std::error_code& error) {
  error.clear();
  if (folder.empty()) return;
  std::filesystem::path full = std::filesystem::absolute(folder, error);
  if (error) return;
  full = full.lexically_normal();
  while (!full.has_filename() && full.has_relative_path()) full = full.parent_path();
  const FileStatus there = StatusOf(full, error);
  if (error || there.kind == FileKind::Folder) return;
  if (there.kind != FileKind::None) {
    error = std::make_error_code(std::errc::not_a_directory);
    return;
  }
  if (full.has_relative_path()) {
    // Parents are made first, recursively, stopping at the root.
    CreateFolders(full.parent_path(), error);
    if (error) return;
  }
  if (!::CreateDirectoryW(WidePath(full).c_str(), nullptr)) {
    const std::error_code failed = LastError();
    // Made meanwhile by someone else is as good as made here.
    if (::GetLastError() == ERROR_ALREADY_EXISTS && StatusOf(full, error).kind == FileKind::Folder) return;
    error = failed;
  }
}

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b, std::error_code& error) {
  BY_HANDLE_FILE_INFORMATION info[2]{};
  const std::filesystem::path* paths[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    HANDLE file = OpenForIdentity(*paths[i]);
    // Both the open and the query must work; the first path that fails returns false with its
    // error.
    const bool known = file != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(file, &info[i]);
    error = known ? std::error_code{} : LastError();
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    if (error) return false;
  }
  // The same volume serial and the same 64-bit file index mean the same file, whatever names lead
  // to it.
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

void CopyPermissions(const std::filesystem::path&, const std::filesystem::path&, std::error_code& error) {
  // Nothing is copied; the call only reports success.
  error.clear();
}

// Windows refuses the same names on every file system it mounts.
bool FileSystemNeedsWindowsNames(std::uint32_t, bool) { return true; }

// Every folder answers true, without the path being looked at.
bool FolderNeedsWindowsNames(const std::filesystem::path&) { return true; }

}  // namespace ombrik::platform
