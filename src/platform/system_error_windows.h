// For the Windows halves only: Windows' error codes as std::error_code, in the system category
// (whose conditions compare them with std::errc).
#pragma once

#include <windows.h>

#include <system_error>

namespace ombrik::platform {

inline std::error_code SystemError(DWORD code) { return {static_cast<int>(code), std::system_category()}; }

inline std::error_code LastError() { return SystemError(::GetLastError()); }

}  // namespace ombrik::platform
