#include "platform/folder.h"

#include <windows.h>

#include "platform/file_system.h"
#include "platform/windows_path.h"

namespace ombrik::platform {

std::error_code ReplaceByRename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    // A folder of that name is in the way (Windows says only "access denied").
    if (error == ERROR_ACCESS_DENIED) {
      std::error_code ignored;
      if (StatusOf(to, ignored).kind == FileKind::Folder) return std::make_error_code(std::errc::is_a_directory);
    }
    return {static_cast<int>(error), std::system_category()};
  }
  return {};
}

FolderFlush FlushFolder(const std::filesystem::path&) {
  // MOVEFILE_WRITE_THROUGH has made the rename last; a folder cannot be flushed by itself.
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
