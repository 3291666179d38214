/*
 * Folder operations on POSIX through rename, fsync and a lock on an open folder. ReplaceByRename
 * leaves lasting to a later FlushFolder, which ReplaceDurably calls on the target's folder.
 */
#include "platform/folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace ombrik::platform {
namespace {

int OpenFolder(const std::filesystem::path& folder) {
  return ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

std::error_code ReplaceByRename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
  return {};
}

std::error_code ReplaceByRename(File&, const std::filesystem::path& from, const std::filesystem::path& to) {
  return ReplaceByRename(from, to);
}

FolderFlush FlushFolder(const std::filesystem::path& folder) {
  FolderFlush result;
  const int fd = OpenFolder(folder);
  if (fd < 0) {
    result.error = {errno, std::generic_category()};
    return result;
  }
  result.opened = true;
  // opened stays true when fsync fails, which tells a refused open from a failed flush.
  if (::fsync(fd) != 0) result.error = {errno, std::generic_category()};
  ::close(fd);
  return result;
}

std::error_code ReplaceDurably(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::error_code error = ReplaceByRename(from, to)) return error;
  // A target without a parent path is flushed through ".".
  return FlushFolder(to.has_parent_path() ? to.parent_path() : std::filesystem::path(".")).error;
}

FolderLock::FolderLock(const std::filesystem::path& folder) {
  std::error_code error;
  file_ = File::Open(folder.empty() ? std::filesystem::path(".") : folder, {}, error);
  // When the lock fails the file is closed, so the object holds nothing.
  if (file_ && file_.Lock()) file_.Close();
}

}  // namespace ombrik::platform
