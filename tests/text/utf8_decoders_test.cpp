// The decoders the listing reads the service's UTF-8 answers with, held to the code page
// toolkit's readings of the same bytes (UrlDecode over a Text, TextToNumber of TextFromUtf8),
// which the listing used before.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "text/codepage.h"
#include "text/hex.h"
#include "text/numbers.h"
#include "text/percent_decode.h"
#include "text/text_ops.h"
#include "text/utf8.h"

namespace ombrik {
namespace {

// Percent-decoding as it was first written: sscanf("%x") over the (at most) two characters
// after each '%'.
std::string ScanfDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '+') {
      out += ' ';
      ++i;
    } else if (s[i] == '%') {
      const std::string field(s.substr(i + 1, 2));
      unsigned value = 0;
      if (std::sscanf(field.c_str(), "%x", &value) == 1) {
        out += static_cast<char>(value & 0xFF);
        i = std::min(i + 3, s.size());
      } else {
        out += '%';
        ++i;
      }
    } else {
      out += s[i++];
    }
  }
  return out;
}

std::string CutAtZero(std::string s) {
  s.resize(std::min(s.size(), s.find('\0')));
  return s;
}

TEST(PercentDecode, ReadsEscapesLikeScanfHexAndKeepsUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a%2Bb+c", "a+b c"},
      {"%E4%BD%A0", "你"},
      {"%E4%B8%AD+中文%", "中 中文%"},
      {"100%纯音乐", "100%纯音乐"},  // '%' before a UTF-8 lead byte is no escape
      {"%%41", "%A"},
      {"%4z1",
       "\x04"
       "1"},
      {"%-1", "\xFF"},
      {"% 5", "\x05"},
      {"%+f", "\x0F"},
      {"%- ", "%- "},
      {"x%4", "x\x04"},
      {std::string("%41%00B", 7), std::string("A\0B", 3)},  // a decoded zero byte is kept
      {std::string("a\0%41", 5), std::string("a\0A", 3)},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(PercentDecode(in), expected) << in;
}

// Random answers built from what matters to the decoder: escapes, signs, spaces, hex digits
// and multi-byte UTF-8.
TEST(PercentDecode, AgreesWithScanfAndWithTheCodePageDecoder) {
  const std::vector<std::string> pieces = {"%", "+",  "-", " ",  "\t", "0", "7",  "a",   "F",   "g",
                                           "z", "\"", "{", "中", "😀",  "é", "%2", "%E4", "%00", "\xFF"};
  std::mt19937 random(27);
  for (int n = 0; n < 20'000; ++n) {
    std::string s;
    const int length = static_cast<int>(random() % 12);
    for (int k = 0; k < length; ++k) s += pieces[random() % pieces.size()];
    const std::string decoded = PercentDecode(s);
    ASSERT_EQ(decoded, ScanfDecode(s)) << s;
    ASSERT_EQ(CutAtZero(decoded), UrlDecode(Text(s), false).str()) << s;
  }
}

TEST(HexValue, ReadsEitherCase) {
  EXPECT_EQ(HexValue('0'), 0);
  EXPECT_EQ(HexValue('9'), 9);
  EXPECT_EQ(HexValue('a'), 10);
  EXPECT_EQ(HexValue('F'), 15);
  for (const char c : {'g', 'G', ' ', '/', ':', '@', '`', '\0', '\xFF'}) EXPECT_EQ(HexValue(c), -1) << int(c);
}

TEST(NumberFromUtf8, ReadsCountsTypedInAnyWidth) {
  const std::pair<const char*, double> cases[] = {
      {"36", 36},
      {"  12 tracks", 12},
      {"３６", 36},
      {"　１２", 12},  // the ideographic space before full-width digits
      {"－５", -5},
      {"＋1.5", 1.5},
      {"１．５ｅ２", 150},
      {"2.5", 2.5},
      {"-1000", -1000},
      {"1e9", 1e9},
      {"1e30", static_cast<float>(1e30)},  // single precision, as the count always was
      {"1e999", HUGE_VAL},
      {"1e-999", 0},
      {"0x10", 0},
      {"inf", 0},
      {"", 0},
      {"十二", 0},
      {"한1", 0},
      {"\xFF"
       "1",
       0},
      {".5", 0.5},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(NumberFromUtf8(in), expected) << in;
}

// Every character before, inside and after a number reads as it did through code page 936.
TEST(NumberFromUtf8, ReadsEveryCharacterAsTheCodePageReadingDid) {
  const auto old = [](const std::string& s) { return TextToNumber(TextFromUtf8(s)); };
  for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string c;
    AppendUtf8(c, cp);
    for (const std::string& s : {c + "7", "1" + c + "5", "2.5" + c + "3", "1e" + c + "2", "-" + c + "4"}) {
      ASSERT_EQ(NumberFromUtf8(s), old(s)) << "U+" << std::hex << static_cast<unsigned>(cp);
    }
  }
  for (const char* bytes : {"\xC0\xAF"
                            "1",
                            "1\xE4\xB8",
                            "\xED\xA0\x80"
                            "3",
                            ""}) {
    EXPECT_EQ(NumberFromUtf8(bytes), old(bytes));
  }
}

TEST(NumberToString, WritesListNumbersAsTheListShowsThem) {
  const std::pair<double, const char*> cases[] = {
      {250, "250"},     {-9, "-9"},   {0, "0"},         {250.5, "250.5"},  {1e13, "1e+013"},
      {1e30, "1e+030"}, {-0.0, "-0"}, {1e-5, "1e-005"}, {1e100, "1e+100"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(NumberToString(value), expected) << value;
    EXPECT_EQ(NumberToString(value), NumberToText(value).str());
  }
}

}  // namespace
}  // namespace ombrik
