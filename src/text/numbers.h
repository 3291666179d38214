// Numbers as the album track service writes them and as the list shows them, over plain
// strings: the track count read from UTF-8, and the list numbers written out.
#pragma once

#include <string>
#include <string_view>

namespace ombrik {

// What atof reads at the start of ASCII text (C locale: white space, a sign, digits with an
// optional fraction and exponent; no hex, no "inf"), rounded to single precision; 0 when no
// number starts it.
double LeadingNumber(std::string_view ascii);

// The number a UTF-8 text starts with, read as LeadingNumber reads it after folding full-width
// digits, signs, letters and the ideographic space (U+FF01 to U+FF5E, U+3000) to ASCII, so a
// count typed in full width reads. Any other character ends the number.
double NumberFromUtf8(std::string_view utf8);

// "%.13g" with a three-digit exponent (1e+013, 1e-005); whole numbers below 1e13 as their digits.
std::string NumberToString(double value);

}  // namespace ombrik
