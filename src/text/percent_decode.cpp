#include "text/percent_decode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "text/hex.h"

namespace ombrik {
namespace {

// The first '%' or '+' at or after i, eight bytes at a time.
std::size_t NextEscapeOrPlus(std::string_view s, std::size_t i) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  const auto hasZeroByte = [](std::uint64_t w) { return ((w - kOnes) & ~w & kHighs) != 0; };
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (hasZeroByte(word ^ (kOnes * '%')) || hasZeroByte(word ^ (kOnes * '+'))) break;
  }
  while (i < s.size() && s[i] != '%' && s[i] != '+') ++i;
  return i;
}

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The escape's byte, as sscanf("%x") reads `field` (the characters after '%'); -1 when it reads
// no digit.
int EscapedByte(std::string_view field) {
  std::size_t k = 0;
  while (k < field.size() && IsCSpace(field[k])) ++k;
  bool negative = false;
  if (k < field.size() && (field[k] == '+' || field[k] == '-')) negative = field[k++] == '-';
  std::uint32_t value = 0;
  bool any = false;
  for (; k < field.size() && HexValue(field[k]) >= 0; ++k) {
    value = value * 16 + static_cast<std::uint32_t>(HexValue(field[k]));
    any = true;
  }
  if (!any) return -1;
  if (negative) value = 0u - value;
  return static_cast<int>(value & 0xFF);
}

}  // namespace

std::string PercentDecode(std::string_view s) {
  std::string decoded;
  decoded.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // Most of an answer has neither '%' nor '+': copy such runs whole.
    const std::size_t plain = NextEscapeOrPlus(s, i);
    decoded.append(s.substr(i, plain - i));
    i = plain;
    if (i == s.size()) break;
    if (s[i] == '+') {
      decoded.push_back(' ');
      ++i;
      continue;
    }
    const int byte = EscapedByte(s.substr(i + 1, 2));
    if (byte < 0) {
      decoded.push_back('%');
      ++i;
      continue;
    }
    decoded.push_back(static_cast<char>(byte));
    i = std::min(i + 3, s.size());
  }
  return decoded;
}

}  // namespace ombrik
