// For the Windows halves only: paths as the wide functions take them.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace ombrik::platform {

// The path for a wide Win32 call: absolute and with the "\\?\" prefix once it is longer than
// the old limit of 260 characters, so that long paths work without the system's long-path opt-in.
inline std::wstring WidePath(const std::filesystem::path& path) {
  std::wstring wide = path.native();
  if (wide.size() < 240 || wide.starts_with(L"\\\\?\\")) return wide;
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return wide;
  wide = absolute.lexically_normal().make_preferred().native();
  if (wide.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + wide.substr(2);
  return L"\\\\?\\" + wide;
}

}  // namespace ombrik::platform
