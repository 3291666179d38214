#include <windows.h>

#include <cstdio>

#include "platform/error_text.h"
#include "platform/wide_text.h"

namespace ombrik::platform {

std::string ErrorText(long code) {
  // In the user's own language, as UTF-16, so nothing is lost to the code page.
  wchar_t* text = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide(text ? text : L"", length);
  if (text) ::LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ' || wide.back() == L'.'))
    wide.pop_back();
  // Windows' own codes in decimal, as the system shows them; HRESULTs and the like in hex.
  char number[16];
  if (code >= 0 && code <= 0xFFFF) {
    std::snprintf(number, sizeof number, "%ld", code);
  } else {
    std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(code) & 0xFFFFFFFFul);
  }
  if (wide.empty()) return std::string("error ") + number;
  return Narrow(wide) + " (" + number + ")";
}

}  // namespace ombrik::platform
