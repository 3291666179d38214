#include "platform/folder.h"

#include <windows.h>

#include "platform/sharing_windows.h"
#include "platform/system_error_windows.h"
#include "platform/windows_path.h"

namespace ombrik::platform {
namespace {

// The move itself, waited for while another program holds either file. MOVEFILE_WRITE_THROUGH
// is documented for moves done by copying only: the new name is made to last by a flush of the
// renamed file.
std::error_code Move(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::wstring wideFrom = WidePath(from);
  const std::wstring wideTo = WidePath(to);
  return RetryWhileShared([&]() -> std::error_code {
    if (::MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    const DWORD error = ::GetLastError();
    return error == ERROR_ACCESS_DENIED ? WhyDenied(to, &from) : SystemError(error);
  });
}

}  // namespace

// The renamed file's flush (FlushFileBuffers) makes its new name last: NTFS commits its log with
// it, and FAT and exFAT write the folder entry, which they do for nothing else.
std::error_code ReplaceByRename(File& file, const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::error_code error = Move(from, to)) return error;
  return file.Flush();
}

std::error_code ReplaceByRename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::error_code error = Move(from, to)) return error;
  std::error_code error;
  File renamed;
  error = RetryWhileShared([&] {
    std::error_code opened;
    renamed = File::Open(to, {.write = true}, opened);
    return opened;
  });
  if (error) return error;
  return renamed.Flush();
}

FolderFlush FlushFolder(const std::filesystem::path&) {
  // ReplaceByRename has made the rename last; a folder cannot be flushed by itself.
  FolderFlush result;
  result.opened = true;
  return result;
}

std::error_code ReplaceDurably(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ReplaceByRename(from, to);
}

FolderLock::FolderLock(const std::filesystem::path& folder) {
  std::error_code error;
  const std::filesystem::path base = folder.empty() ? std::filesystem::path(".") : folder;
  file_ = File::Open(base / ".ombrik-turn", {.write = true, .create = true}, error);
  if (file_) {
    ::SetFileAttributesW(WidePath(base / ".ombrik-turn").c_str(), FILE_ATTRIBUTE_HIDDEN);
    if (file_.Lock()) file_.Close();
  }
}

}  // namespace ombrik::platform
