// UTF-8, which the presenter and the core speak, and UTF-16, which Windows' W calls take.
#pragma once

#include <string>
#include <string_view>

namespace ombrik::win32 {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace ombrik::win32
