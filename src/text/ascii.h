// The case of ASCII letters in protocol words (schemes, header names, host names): every other
// byte stays as it is, whatever the process's locale.
#pragma once

#include <string>
#include <string_view>

namespace ombrik {

inline std::string AsciiLower(std::string_view s) {
  std::string lower(s);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace ombrik
