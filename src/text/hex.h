// Hexadecimal digits, for the decoders that read escapes (percent escapes, JSON's \u, the
// download archive's \x).
#pragma once

namespace ombrik {

// The value of a hexadecimal digit, either case; -1 for any other byte.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace ombrik
