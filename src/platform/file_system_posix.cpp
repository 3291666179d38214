/*
 * Answers questions about paths on POSIX through std::filesystem and the C library: a file's kind
 * and write bits, size, write time, removal, folder creation, identity and permission copying.
 * Each function reports through the error_code it is given, and several treat a missing path as no
 * error with a default answer. FolderNeedsWindowsNames climbs to the nearest existing folder and
 * hands its statfs type to FileSystemNeedsWindowsNames.
 */
#include "platform/file_system.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace ombrik::platform {

namespace fs = std::filesystem;

FileStatus StatusOf(const fs::path& path, std::error_code& error) {
  // symlink_status looks at a link itself rather than its target, so a link reports as Link.
  const fs::file_status st = fs::symlink_status(path, error);
  FileStatus status;
  if (error || !fs::exists(st)) {
    // A missing path is no error: the caller gets the default FileStatus and a clear error.
    if (st.type() == fs::file_type::not_found) error.clear();
    return status;
  }
  constexpr fs::perms kWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  // Read-only only when nobody has a write bit: mode 0444 gives true, 0644 gives false.
  status.readOnly = (st.permissions() & kWrite) == fs::perms::none;
  switch (st.type()) {
    case fs::file_type::regular:
      status.kind = FileKind::Regular;
      break;
    case fs::file_type::directory:
      status.kind = FileKind::Folder;
      break;
    case fs::file_type::symlink:
      status.kind = FileKind::Link;
      break;
    default:
      status.kind = FileKind::Other;
      break;
  }
  return status;
}

bool IsRegularFile(const fs::path& path, std::error_code& error) {
  const fs::file_status st = fs::status(path, error);
  // A missing path answers false with no error; fs::status follows a link to its target.
  if (st.type() == fs::file_type::not_found) error.clear();
  return !error && fs::is_regular_file(st);
}

std::uintmax_t FileSize(const fs::path& path, std::error_code& error) {
  const std::uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

std::int64_t LastWrittenAt(const fs::path& path, std::error_code& error) {
  const auto written = fs::last_write_time(path, error);
  if (error) return 0;
  // floor, not a plain cast, so a time before 1970 rounds down: half a second before the epoch
  // gives -1.
  const auto since = std::chrono::file_clock::to_sys(written).time_since_epoch();
  return std::chrono::floor<std::chrono::seconds>(since).count();
}

void RemoveFile(const fs::path& path, std::error_code& error) {
  error.clear();
  // A file already gone (ENOENT) counts as removed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) error = {errno, std::generic_category()};
}

void CreateFolders(const fs::path& folder, std::error_code& error) {
  error.clear();
  if (folder.empty()) return;  // the current folder
  fs::create_directories(folder, error);
  // A path left by create_directories without error but that is no folder still answers
  // not_a_directory.
  if (!error && !fs::is_directory(folder, error) && !error) error = std::make_error_code(std::errc::not_a_directory);
}

bool SameFile(const fs::path& a, const fs::path& b, std::error_code& error) { return fs::equivalent(a, b, error); }

void CopyPermissions(const fs::path& from, const fs::path& to, std::error_code& error) {
  const fs::file_status st = fs::status(from, error);
  if (error || !fs::exists(st)) {
    // As in StatusOf, a missing source is no error and nothing is changed.
    if (st.type() == fs::file_type::not_found) error.clear();
    return;
  }
  fs::permissions(to, st.permissions(), error);
}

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
    // Any type not listed above answers false.
    default:
      return false;
  }
}

bool FolderNeedsWindowsNames(const std::filesystem::path& folder) {
  std::error_code ec;
  // An empty folder is asked as "."; a failed absolute() answers false.
  std::filesystem::path at = folder.empty() ? std::filesystem::path(".") : std::filesystem::absolute(folder, ec);
  if (ec) return false;
  at = at.lexically_normal();
  for (;;) {
    struct statfs fs;
    struct stat st;
    // Both calls must work: statfs gives the type, stat the device whose major number tells a
    // block device.
    if (::statfs(at.c_str(), &fs) == 0 && ::stat(at.c_str(), &st) == 0) {
      return FileSystemNeedsWindowsNames(static_cast<std::uint32_t>(fs.f_type), major(st.st_dev) != 0);
    }
    if (!at.has_relative_path()) return false;  // the root itself cannot be asked
    // A folder not made yet is judged by its nearest existing ancestor: for /mnt/usb/a/b with only
    // /mnt/usb there, /mnt/usb is asked.
    at = at.parent_path();
  }
}

}  // namespace ombrik::platform
