// Windows only: UTF-8, which the program's texts are, and UTF-16, which Windows' W calls take and
// give. Bytes that are no UTF-8 become U+FFFD, and so do lone surrogates the other way.
#pragma once

#include <string>
#include <string_view>

namespace ombrik::platform {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace ombrik::platform
