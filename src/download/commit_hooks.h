// For tests: a seam between a fetched file's checks and its rename, at the flushes of its data,
// and after a folder flush.
// The product never installs hooks; a test installs them for a scope, and every run of
// FetchFiles (so of FetchFile and DownloadTracks) that begins inside that scope takes them.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace ombrik {

// Which flush of written data a hook stands before.
enum class DataFlush {
  File,        // one file's by itself; the path is its target
  FileSystem,  // the flush of a folder's file system, for the files of a batch; the path is the folder
};

// What runs on a committer thread just before a file is flushed and renamed, before each flush of
// files' data (a nonzero answer is taken as that flush's error number, and the flush is not
// made), and after a folder flush with the targets whose renames it made lasting. Any may be
// empty.
struct CommitHooks {
  std::function<void(const std::filesystem::path& target)> beforeCommit{};
  std::function<int(DataFlush what, const std::filesystem::path& path)> beforeDataFlush{};
  std::function<void(const std::vector<std::filesystem::path>& targets)> afterFolderFlush{};
};

// Installs hooks until it goes out of scope (scopes do not nest).
class ScopedCommitHooks {
 public:
  explicit ScopedCommitHooks(CommitHooks hooks);
  ~ScopedCommitHooks();
  ScopedCommitHooks(const ScopedCommitHooks&) = delete;
  ScopedCommitHooks& operator=(const ScopedCommitHooks&) = delete;
};

// The hooks installed now; empty ones outside any scope.
CommitHooks InstalledCommitHooks();

}  // namespace ombrik
