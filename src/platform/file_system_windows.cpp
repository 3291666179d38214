#include "platform/file_system.h"

namespace ombrik::platform {

// Windows refuses the same names on every file system it mounts.
bool FileSystemNeedsWindowsNames(std::uint32_t, bool) { return true; }

bool FolderNeedsWindowsNames(const std::filesystem::path&) { return true; }

}  // namespace ombrik::platform
