#include "text/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "text/utf8.h"

namespace ombrik {
namespace {

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The characters a number can be made of, full width folded to ASCII; a character that can
// take no part in one becomes '?' (no number goes on past it).
std::string FoldedForNumber(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const Utf8Char c = DecodeUtf8At(utf8, i);
    i += c.length;
    if (c.cp < 0x80 && c.valid) {
      out.push_back(static_cast<char>(c.cp));
    } else if (c.cp >= 0xFF01 && c.cp <= 0xFF5E) {
      out.push_back(static_cast<char>(c.cp - 0xFEE0));
    } else if (c.cp == 0x3000) {
      out.push_back(' ');
    } else {
      out.push_back('?');
    }
  }
  return out;
}

}  // namespace

double LeadingNumber(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsCSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // The longest prefix of the form digits [. digits] [e [sign] digits], as atof reads it.
  const std::size_t begin = i;
  std::size_t digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return 0.0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && IsDigit(s[j])) {
      while (j < s.size() && IsDigit(s[j])) ++j;
      i = j;
    }
  }
  double value = 0.0;
  const auto result = std::from_chars(s.data() + begin, s.data() + i, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Too large for a double: infinity; too small: zero (from_chars leaves value untouched).
    const bool tiny = s.find_first_of("123456789", begin) == std::string_view::npos || s.find("e-", begin) < i ||
                      s.find("E-", begin) < i;
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  }
  const float single = static_cast<float>(value);
  return negative ? -static_cast<double>(single) : static_cast<double>(single);
}

double NumberFromUtf8(std::string_view utf8) {
  // Only the start can hold the number: white space, a sign and the digits.
  return LeadingNumber(FoldedForNumber(utf8));
}

std::string NumberToString(double value) {
  // Whole numbers below 1e13 print as their digits under "%.13g"; list numbers and indexes are
  // all of this kind, so they skip the general formatter. (-0 prints as "-0": not here.)
  if (std::fabs(value) < 1e13 && value == std::trunc(value) && !(value == 0 && std::signbit(value))) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<long long>(value)).ptr;
    return std::string(digits, end);
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.13g", value);
  std::string s = buf;
  // The exponent always has three digits: 1e+13 becomes 1e+013.
  if (auto e = s.find('e'); e != std::string::npos) {
    const std::size_t digits = s.size() - (e + 2);  // after 'e' and its sign
    if (digits < 3) s.insert(e + 2, 3 - digits, '0');
  }
  return s;
}

}  // namespace ombrik
