// Code page 936 as two lookup tables, made at build time from the C library's converter by
// cp936_tables_gen.cpp. They are constant data: a start-up builds nothing, and the pages of them
// a run never reads are never loaded.
#pragma once

#include <array>
#include <cstdint>

namespace ombrik::cp936 {

// lead << 8 | trail -> UTF-16 unit; 0 where the pair is no character.
extern const std::array<char16_t, 65536> kDoubleToUnicode;
// UTF-16 unit -> byte (below 0x100) or lead << 8 | trail; 0 where the code page lacks it.
extern const std::array<std::uint16_t, 65536> kUnicodeToCode;

}  // namespace ombrik::cp936
