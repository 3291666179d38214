// The file system: what is at a path, removing files, making folders, and what names the file
// system under a folder takes.
//
// Every operation here that touches the disk reports through a std::error_code& last parameter,
// as std::filesystem does: cleared on success, else the system's code (errno on POSIX,
// GetLastError on Windows), which callers compare with std::errc. On Windows each goes through
// the wide calls in the long form ("\\?\", decided on the absolute path), so a path of any length
// works on a stock Windows. Nothing outside this folder touches the disk through std::filesystem.
#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace ombrik::platform {

enum class FileKind {
  None,  // nothing of that name (which is no error)
  Regular,
  Folder,
  Link,  // a symbolic link (or, on Windows, any reparse point), whatever it points to
  Other,
};

struct FileStatus {
  FileKind kind = FileKind::None;
  // No one may write it: no write permission bit on POSIX, the read-only attribute on Windows.
  bool readOnly = false;
};

// What is at `path`; a link is reported as itself, not followed.
FileStatus StatusOf(const std::filesystem::path& path, std::error_code& error);

// Whether `path` is a regular file, or a link that leads to one (a missing file is no error).
bool IsRegularFile(const std::filesystem::path& path, std::error_code& error);

// The size in bytes of the regular file at `path` (links followed).
std::uintmax_t FileSize(const std::filesystem::path& path, std::error_code& error);

// When the file at `path` was last written, in seconds since 1970 (UTC).
std::int64_t LastWrittenAt(const std::filesystem::path& path, std::error_code& error);

// Removes the file at `path`: the one way the program removes a file (part files, their side
// files, temporaries). A file that is not there is no error.
void RemoveFile(const std::filesystem::path& path, std::error_code& error);

// Makes the folder and every missing folder above it. An existing folder is no error; anything
// else of that name in the way is (std::errc::not_a_directory). An empty path is the current
// folder, which is there.
void CreateFolders(const std::filesystem::path& folder, std::error_code& error);

// Whether both paths name one existing file or folder, whatever the spelling.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b, std::error_code& error);

// Gives `to` the permissions `from` has, when there is a `from` (POSIX mode bits; Windows has
// none to give beyond read-only, and a read-only target refuses its replacement anyway).
void CopyPermissions(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error);

// Whether names in `folder` must follow Windows' rule: on Windows always; elsewhere when the
// folder lies on a file system that refuses what Windows refuses. A folder not made yet is judged
// by the nearest existing folder above it; when none can be asked, no.
bool FolderNeedsWindowsNames(const std::filesystem::path& folder);

// The same decision from a file system's type number (statfs's f_type) and whether it sits on a
// block device: FAT (vfat, msdos), exFAT, NTFS (ntfs, ntfs3), SMB shares (cifs, smb2, smb), and
// FUSE on a block device (fuseblk, most often NTFS; FUSE without one, like a remote shell's
// mount, is not). On Windows always yes.
bool FileSystemNeedsWindowsNames(std::uint32_t type, bool onBlockDevice);

}  // namespace ombrik::platform
