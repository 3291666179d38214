// For the Windows halves only, after <windows.h>: paths as the wide functions take them.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace ombrik::platform {

// From this length on, a plain path fails somewhere on a stock Windows, where the long-path
// switch is off: a folder to make needs room for an 8.3 name within MAX_PATH.
constexpr std::size_t kLongFormFrom = MAX_PATH - 12;

// The path for a wide Win32 call: in the long form ("\\?\", absolute and normalised, for the
// system does no normalising of it) once its absolute form reaches kLongFormFrom, so that long
// paths work without the system's long-path opt-in; otherwise as given. Measured on the absolute
// path: a short relative path in a deep current folder is a long path.
inline std::wstring WidePath(const std::filesystem::path& path) {
  const std::wstring& given = path.native();
  if (given.starts_with(L"\\\\?\\") || given.starts_with(L"\\\\.\\")) return given;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return given;
  const std::wstring wide = absolute.lexically_normal().make_preferred().native();
  if (wide.size() < kLongFormFrom) return given;
  if (wide.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + wide.substr(2);
  return L"\\\\?\\" + wide;
}

}  // namespace ombrik::platform

#ifdef OMBRIK_STOCK_WINDOWS_PATHS
// The Windows test build refuses, as a stock Windows does and Wine does not, a plain path whose
// full form reaches MAX_PATH (a folder to make: kLongFormFrom) at the wide calls the halves make,
// so that a path that misses the long form fails the tests under Wine too.
namespace ombrik::platform::stock_windows {

inline bool Admits(LPCWSTR path, DWORD limit, DWORD refusal) {
  const std::wstring_view given(path);
  if (given.starts_with(L"\\\\?\\") || given.starts_with(L"\\\\.\\")) return true;
  // The size the full path needs, its NUL counted.
  if (::GetFullPathNameW(path, 0, nullptr, nullptr) <= limit) return true;
  ::SetLastError(refusal);
  return false;
}

inline bool Admits(LPCWSTR path) { return Admits(path, MAX_PATH, ERROR_PATH_NOT_FOUND); }

inline HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                          DWORD flags, HANDLE model) {
  if (!Admits(path)) return INVALID_HANDLE_VALUE;
  return ::CreateFileW(path, access, share, security, disposition, flags, model);
}
inline BOOL DeleteFileW(LPCWSTR path) { return Admits(path) && ::DeleteFileW(path); }
inline BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  return Admits(from) && Admits(to) && ::MoveFileExW(from, to, flags);
}
inline BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
  return Admits(path) && ::SetFileAttributesW(path, attributes);
}
inline DWORD GetFileAttributesW(LPCWSTR path) {
  return Admits(path) ? ::GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
}
inline BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID data) {
  return Admits(path) && ::GetFileAttributesExW(path, level, data);
}
inline BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
  return Admits(path, kLongFormFrom, ERROR_FILENAME_EXCED_RANGE) && ::CreateDirectoryW(path, security);
}

}  // namespace ombrik::platform::stock_windows

#define CreateFileW ombrik::platform::stock_windows::CreateFileW
#define DeleteFileW ombrik::platform::stock_windows::DeleteFileW
#define MoveFileExW ombrik::platform::stock_windows::MoveFileExW
#define SetFileAttributesW ombrik::platform::stock_windows::SetFileAttributesW
#define GetFileAttributesW ombrik::platform::stock_windows::GetFileAttributesW
#define GetFileAttributesExW ombrik::platform::stock_windows::GetFileAttributesExW
#define CreateDirectoryW ombrik::platform::stock_windows::CreateDirectoryW
#endif
