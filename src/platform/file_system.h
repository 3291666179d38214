// What the file system under a folder takes for names.
#pragma once

#include <cstdint>
#include <filesystem>

namespace ombrik::platform {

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
