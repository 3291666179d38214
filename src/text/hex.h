// Hexadecimal digits: read by the decoders of escapes (percent escapes, JSON's \u, the download
// archive's \x) and written by their encoders, from the one table here.
#pragma once

#include <string>

namespace ombrik {

// The value of a hexadecimal digit, either case; -1 for any other byte.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes and the download archive write upper-case letters, JSON's \u00XX lower-case.
enum class HexCase { Upper, Lower };

// The digit for the low four bits of `value`.
constexpr char HexDigit(unsigned value, HexCase letters = HexCase::Upper) {
  constexpr char kDigits[] = "0123456789ABCDEF0123456789abcdef";
  return kDigits[(letters == HexCase::Lower ? 16 : 0) + (value & 0xF)];
}

// The two digits of `byte`, high first.
inline void AppendHexByte(std::string& out, unsigned char byte, HexCase letters = HexCase::Upper) {
  out += HexDigit(byte >> 4, letters);
  out += HexDigit(byte, letters);
}

}  // namespace ombrik
