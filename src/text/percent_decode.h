// Percent-decoding of UTF-8 (or any) bytes, as the album track service's answers need it.
#pragma once

#include <string>
#include <string_view>

namespace ombrik {

// Undoes %XX escapes and '+' for space, byte by byte, so UTF-8 passes through as it stands.
// An escape is read as sscanf's "%x" reads the (at most) two characters after '%': white space
// and a sign before hex digits are taken ("% 5" is 0x05, "%-1" is 0xFF), and a '%' without a
// digit after it stays. A decoded zero byte is kept.
std::string PercentDecode(std::string_view text);

}  // namespace ombrik
