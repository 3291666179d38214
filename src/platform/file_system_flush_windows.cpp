/*
 * The Windows side of file system flushing and memory figures: a flush is unsupported, unwritten
 * bytes are unknown, and free physical memory comes from GlobalMemoryStatusEx.
 */
#include "platform/file_system_flush.h"

#include <windows.h>

namespace ombrik::platform {

std::optional<FileSystemFlush> FileSystemFlush::Of(const std::filesystem::path&) { return std::nullopt; }

std::error_code FileSystemFlush::Flush() { return std::make_error_code(std::errc::not_supported); }

std::optional<std::int64_t> UnwrittenBytes() { return std::nullopt; }

std::optional<std::int64_t> AvailableMemory() {
  MEMORYSTATUSEX status{};
  // GlobalMemoryStatusEx requires dwLength to be set to the structure's size before the call.
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return std::nullopt;
  return static_cast<std::int64_t>(status.ullAvailPhys);
}

}  // namespace ombrik::platform
