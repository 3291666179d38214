// Folders: replacing a file by another through a rename, making renames in a folder last, and a
// lock that takes turns on a folder.
#pragma once

#include <filesystem>
#include <system_error>

#include "platform/file.h"

namespace ombrik::platform {

// Puts `from` in the place of `to` in one step: after a crash there is the one or the other. On
// POSIX (rename) it lasts once the folder is flushed (FlushFolder), which a caller renaming many
// files does once for them all. On Windows it lasts on return (the renamed file is flushed), and a
// file that another program holds open (a player, a virus scanner, the indexer) is waited for, up
// to ten seconds: one still held then answers std::errc::device_or_resource_busy.
std::error_code ReplaceByRename(const std::filesystem::path& from, const std::filesystem::path& to);
// The same for `from` open as `file`, whose own handle then makes the new name last on Windows.
std::error_code ReplaceByRename(File& file, const std::filesystem::path& from, const std::filesystem::path& to);

struct FolderFlush {
  bool opened = false;  // the folder could be opened for the flush (not, say, without read permission)
  std::error_code error;
};
// Flushes the folder, so that the renames and new names in it last (POSIX: fsync of the folder;
// Windows: nothing to do, ReplaceByRename has made its renames last). An empty path is the current folder.
FolderFlush FlushFolder(const std::filesystem::path& folder);

// ReplaceByRename and then FlushFolder of the target's folder.
std::error_code ReplaceDurably(const std::filesystem::path& from, const std::filesystem::path& to);

// Waits for and holds a lock on the folder, against every other holder, until destroyed. POSIX
// locks the folder itself; Windows cannot lock a folder and locks the file ".ombrik-turn" in it.
// When the lock cannot be had (no such folder) it holds nothing, as before there was a lock.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder);
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  File file_;
};

}  // namespace ombrik::platform
