/*
 * Copies each byte found in the kept set and writes every other byte as '%' with two upper-case
 * hex digits.
 */
#include "text/percent_encode.h"

#include "text/hex.h"

namespace ombrik {

std::string PercentEncode(std::string_view bytes, const ByteSet& kept) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (kept.Contains(byte)) {
      out += c;
    } else {
      out += '%';
      // High nibble first, so a space (0x20) becomes "%20" and byte 0xE4 becomes "%E4".
      AppendHexByte(out, byte);
    }
  }
  return out;
}

}  // namespace ombrik
