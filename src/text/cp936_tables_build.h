// Code page 936's lookup tables built from the C library's converter: by the generator at build
// time, and by a test that holds the generated ones against this system's converter. ASCII maps
// to itself, byte 0x80 is the euro sign, every pair of lead 0x81..0xFE and trail 0x40..0xFE goes
// through the converter (a pair that gives no single UTF-16 unit stays 0), and for the reverse
// table the first code that gives a unit wins.
#pragma once

#include <iconv.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace ombrik::cp936 {

using BuiltTable = std::array<std::uint16_t, 65536>;

// `cd` converts "CP936" to "UTF-16LE"; both tables start out zero.
inline void BuildTables(iconv_t cd, BuiltTable& doubleToUnicode, BuiltTable& unicodeToCode) {
  for (unsigned c = 1; c < 0x80; ++c) unicodeToCode[c] = static_cast<std::uint16_t>(c);
  unicodeToCode[0x20AC] = 0x80;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      char out[8];
      char* inp = in;
      char* outp = out;
      std::size_t inLeft = 2, outLeft = sizeof out;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<std::size_t>(-1) || sizeof out - outLeft != 2) {
        continue;
      }
      const auto unit =
          static_cast<std::uint16_t>(static_cast<unsigned char>(out[0]) | static_cast<unsigned char>(out[1]) << 8);
      const auto code = static_cast<std::uint16_t>(lead << 8 | trail);
      doubleToUnicode[code] = unit;
      if (unicodeToCode[unit] == 0) unicodeToCode[unit] = code;
    }
  }
}

}  // namespace ombrik::cp936
