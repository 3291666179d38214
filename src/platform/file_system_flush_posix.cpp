/*
 * Whole-file-system flush and memory figures on Linux: a folder descriptor is kept open and handed
 * to syncfs when its file system is one of the listed types, and the memory figures are sums of
 * /proc/meminfo lines. Elsewhere Of and both figures answer none, and Flush answers not_supported.
 */
#include "platform/file_system_flush.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace ombrik::platform {
namespace {

bool FlushesWholeFileSystem(long type) {
#ifdef __linux__
  switch (type) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
#else
  (void)type;
  return false;
#endif
}

// The sum of the named lines of /proc/meminfo, in bytes; none unless all are there.
std::optional<std::int64_t> MemInfo(std::initializer_list<const char*> names) {
  std::ifstream meminfo("/proc/meminfo");
  std::int64_t bytes = 0;
  std::size_t found = 0;
  // Scanning stops as soon as every name has been found.
  for (std::string line; found < names.size() && std::getline(meminfo, line);) {
    for (const char* name : names) {
      if (line.starts_with(name)) {
        // Values in /proc/meminfo are in kB: e.g. "Dirty:  2048 kB" adds 2048 × 1024 bytes, and
        // strtoll skips the spaces after the name.
        bytes += std::strtoll(line.c_str() + std::strlen(name), nullptr, 10) * 1024;
        ++found;
      }
    }
  }
  if (found != names.size()) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<FileSystemFlush> FileSystemFlush::Of(const std::filesystem::path& folder) {
#ifdef __linux__
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  FileSystemFlush flush;
  flush.folder_ = File::FromNative(fd);
  struct statfs fs;
  // On an unsuitable type, returning drops `flush`, and its File closes the descriptor.
  if (::fstatfs(fd, &fs) != 0 || !FlushesWholeFileSystem(static_cast<long>(fs.f_type))) return std::nullopt;
  return flush;
#else
  (void)folder;
  return std::nullopt;
#endif
}

std::error_code FileSystemFlush::Flush() {
#ifdef __linux__
  if (::syncfs(folder_.native()) != 0) return {errno, std::generic_category()};
  return {};
#else
  return std::make_error_code(std::errc::not_supported);
#endif
}

std::optional<std::int64_t> UnwrittenBytes() { return MemInfo({"Dirty:", "Writeback:"}); }

std::optional<std::int64_t> AvailableMemory() { return MemInfo({"MemAvailable:"}); }

}  // namespace ombrik::platform
