// One flush for a whole file system, where that is safe and allowed: it writes every file's data
// and metadata and then flushes the disk, as a flush of each file would. Linux: syncfs on ext2/3/4,
// XFS, Btrfs and F2FS (network and user-space file systems report no such guarantee). Windows has
// no unprivileged equivalent: there is none, and each file is flushed by itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/file.h"

namespace ombrik::platform {

class FileSystemFlush {
 public:
  // For the file system holding `folder` (an empty path: the current folder), or none where
  // such a flush does not suit it. A flush reports the write errors since this was made: make it
  // before the files it should stand for.
  static std::optional<FileSystemFlush> Of(const std::filesystem::path& folder);

  std::error_code Flush();

 private:
  File folder_;
};

// Bytes the system holds that still wait to be written to disk (dirty or being written back);
// none where it does not say.
std::optional<std::int64_t> UnwrittenBytes();

// Memory available to programs without swapping; none where it does not say.
std::optional<std::int64_t> AvailableMemory();

}  // namespace ombrik::platform
