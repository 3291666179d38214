#include "platform/file_system.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

#include <system_error>

namespace ombrik::platform {
namespace {

// statfs's type numbers (Linux's magic.h; not every header has them all).
constexpr std::uint32_t kMsdos = 0x4d44;  // vfat and msdos
constexpr std::uint32_t kExfat = 0x2011BAB0;
constexpr std::uint32_t kNtfs = 0x5346544e;   // the old ntfs driver
constexpr std::uint32_t kNtfs3 = 0x7366746e;  // the ntfs3 driver
constexpr std::uint32_t kSmb = 0x517B;
constexpr std::uint32_t kCifs = 0xFF534D42;
constexpr std::uint32_t kSmb2 = 0xFE534D42;
constexpr std::uint32_t kFuse = 0x65735546;  // fuse and fuseblk alike

}  // namespace

bool FileSystemNeedsWindowsNames(std::uint32_t type, bool onBlockDevice) {
  switch (type) {
    case kMsdos:
    case kExfat:
    case kNtfs:
    case kNtfs3:
    case kSmb:
    case kCifs:
    case kSmb2:
      return true;
    case kFuse:
      // fuseblk has the block device's number; plain fuse an anonymous one (major 0).
      return onBlockDevice;
    default:
      return false;
  }
}

bool FolderNeedsWindowsNames(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path at = folder.empty() ? std::filesystem::path(".") : std::filesystem::absolute(folder, ec);
  if (ec) return false;
  at = at.lexically_normal();
  for (;;) {
    struct statfs fs;
    struct stat st;
    if (::statfs(at.c_str(), &fs) == 0 && ::stat(at.c_str(), &st) == 0) {
      return FileSystemNeedsWindowsNames(static_cast<std::uint32_t>(fs.f_type), major(st.st_dev) != 0);
    }
    if (!at.has_relative_path()) return false;  // the root itself cannot be asked
    at = at.parent_path();
  }
}

}  // namespace ombrik::platform
