// For tests: a seam between a fetched file's checks and its rename, and after a folder flush.
// The product never installs hooks; a test installs them for a scope, and every run of
// FetchFiles (so of FetchFile and DownloadTracks) that begins inside that scope takes them.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace ombrik {

// What runs on a committer thread just before a file is flushed and renamed, and after a folder
// flush with the targets whose renames it made lasting. Either may be empty.
struct CommitHooks {
  std::function<void(const std::filesystem::path& target)> beforeCommit{};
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
