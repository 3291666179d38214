#include "text/codepage.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <iconv.h>
#endif

#include <array>
#include <clocale>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "text/cp936_tables.h"
#ifndef _WIN32
#include "text/cp936_tables_build.h"
#endif
#include "text/text_ops.h"

namespace ombrik {
namespace {

Bytes B(std::string s) { return Bytes(std::move(s)); }

TEST(UrlDecode, ReadsEscapesLikeScanfHex) {
  const std::pair<const char*, std::string> cases[] = {
      {"", ""},
      {"a%2Bb+c", "a+b c"},
      {"%E4%BD%A0", "\xE4\xBD\xA0"},
      {"100%", "100%"},
      {"%", "%"},
      {"%zz", "%zz"},
      {"%%41", "%A"},
      {"%4z1",
       "\x04"
       "1"},
      {"%-1", "\xFF"},
      {"% 5", "\x05"},
      {"%+f", "\x0F"},
      {"%41%00B", "A"},  // everything from a decoded zero byte on is lost
      {"x%4", "x\x04"},  // cut short by the end of the text
      {"%- ", "%- "},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(UrlDecode(in, false).str(), expected) << in;
  EXPECT_EQ(UrlDecode("", true), Text());
}

TEST(UrlDecode, ConvertsUtf8AnswersToCodePage936) {
  EXPECT_EQ(UrlDecode("%E4%BD%A0+ok", true), "你 ok"_t);
  // A JSON answer with '+' and escapes inside a string value.
  EXPECT_EQ(UrlDecode("{\"title\":\"A+B %E4%B8%AD\"}", true), TextFromUtf8("{\"title\":\"A B 中\"}"));
}

TEST(CodePage936, MatchesTheWindowsTable) {
  struct Case {
    const char* utf8;
    const char* cp936;
  } cases[] = {
      {"中文", "\xD6\xD0\xCE\xC4"},
      {"€", "\x80"},
      {"　", "\xA1\xA1"},
      {"한", "?"},  // a Korean syllable the code page lacks
      {"😀", "?"},   // an emoji: one character, one '?'
      {"a\xFF"
       "b",
       "a?b"},                                 // invalid UTF-8 becomes U+FFFD, then '?'
      {"\xED\xA0\xBD\xED\xB8\x80", "??????"},  // separately encoded surrogates are invalid UTF-8
      {"\xE4\xBD", "?"},                       // a sequence cut short
      {"abc", "abc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextFromUtf8(c.utf8), Text(c.cp936)) << c.utf8;
    EXPECT_EQ(Utf8ToAnsi(B(c.utf8)), Text(c.cp936)) << c.utf8;
  }
  // The other way, and a round trip through UTF-16.
  EXPECT_EQ(TextToUtf8("\xD6\xD0\x80x"), "中€x");
  EXPECT_EQ(Utf16ToAnsi(AnsiToUtf16("\xD6\xD0\xCE\xC4\x80", false)), Text("\xD6\xD0\xCE\xC4\x80"));
  // Conversion stops at the first zero byte.
  EXPECT_EQ(Utf8ToAnsi(B(std::string("ab\0cd", 5))), Text("ab"));
}

TEST(CodePage936, AsciiRunsOfEveryLengthMeetTheirEnd) {
  // ASCII is copied in runs of eight bytes; a character or a zero byte may end a run anywhere.
  for (std::size_t n = 0; n <= 17; ++n) {
    const std::string ascii(n, 'a');
    EXPECT_EQ(TextFromUtf8(ascii + "中" + ascii), Text(ascii + "\xD6\xD0" + ascii)) << n;
    EXPECT_EQ(TextToUtf8(Text(ascii + "\xD6\xD0" + ascii)), ascii + "中" + ascii) << n;
    EXPECT_EQ(Utf8ToAnsi(B(ascii + std::string("\0", 1) + "tail")), Text(ascii)) << n;
    EXPECT_EQ(UrlDecode(Text(ascii + "%E4%B8%AD+" + ascii), true), Text(ascii + "\xD6\xD0 " + ascii)) << n;
  }
}

// UTF-8 through a Text and back, in one pass: the same bytes as the two conversions, for the
// awkward cases and for random bytes.
TEST(CodePage936, Utf8ThroughTheCodePageIsBothConversions) {
  std::vector<std::string> cases = {
      "",
      "plain ascii",
      "第101首 春江花月夜",
      "\xE2\x82\xAC euro \xC2\x80",                    // U+20AC is 0x80; U+0080 is not in the code page
      "emoji \xF0\x9F\x98\x80 and \xE0\xB8\x81 thai",  // outside the code page
      "bad \xC3( \xFF \xE2\x80 \xC0\x8A end",          // invalid and overlong sequences
      "surrogate \xED\xA0\x80\xED\xB0\x80",            // encoded surrogates
      std::string("before\0after", 12),                // the first zero byte ends it
      "\xEF\xBF\xBD replacement",
      "cut at the end \xE4\xB8",
  };
  std::mt19937 random(2026);
  for (int n = 0; n < 5000; ++n) {
    std::string bytes(random() % 24, '\0');
    for (char& b : bytes) b = static_cast<char>(random() % 4 == 0 ? 0x20 + random() % 0x60 : random() % 256);
    cases.push_back(bytes);
  }
  for (const std::string& utf8 : cases) {
    EXPECT_EQ(Utf8ThroughCp936(utf8), TextToUtf8(TextFromUtf8(utf8))) << testing::PrintToString(utf8);
  }
}

// The tables made at build time against ones built here from this system's converter by the
// same rules: a table made from another system's converter, or a fault in writing it out, shows.
// (Windows builds carry the tables made on the Linux machine that built them, checked there.)
#ifndef _WIN32
TEST(CodePage936, GeneratedTablesMatchTheSystemConverter) {
  static cp936::BuiltTable doubleToUnicode{};
  static cp936::BuiltTable unicodeToCode{};
  iconv_t cd = iconv_open("UTF-16LE", "CP936");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "no CP936 converter on this system";
  cp936::BuildTables(cd, doubleToUnicode, unicodeToCode);
  iconv_close(cd);

  // A few differences named, then the count: a wrong table would otherwise print thousands.
  auto compare = [](const char* name, const auto& generated, const auto& expected) {
    int differences = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (unsigned{generated[i]} == unsigned{expected[i]}) continue;
      if (++differences <= 8) {
        ADD_FAILURE() << std::hex << name << "[0x" << i << "] is 0x" << unsigned{generated[i]}
                      << ", the converter gives 0x" << unsigned{expected[i]};
      }
    }
    EXPECT_EQ(differences, 0) << name;
  };
  compare("kDoubleToUnicode", cp936::kDoubleToUnicode, doubleToUnicode);
  compare("kUnicodeToCode", cp936::kUnicodeToCode, unicodeToCode);
}
#endif

TEST(Utf16, TerminatorsAndZeroUnits) {
  EXPECT_EQ(MultiByteToUtf16(B(""), CodePageUtf8).size(), 0u);
  EXPECT_EQ(MultiByteToUtf16(B(std::string("\0A", 2)), CodePageUtf8).size(), 0u);
  EXPECT_EQ(MultiByteToUtf16(B("A"), CodePageUtf8).data(), std::string("A\0\0\0", 4));
  EXPECT_EQ(MultiByteToUtf16(B("\xF0\x9F\x98\x80"), CodePageUtf8).size(), 6u);  // a surrogate pair
  EXPECT_EQ(AnsiToUtf16("a\xD6\xD0", true).data(), std::string("a\0\x2D\x4E", 4));
  EXPECT_EQ(AnsiToUtf16("a", false).size(), 4u);
  EXPECT_EQ(Utf16UntilZero(B(std::string("A\0\0\0B\0", 6)), false).data(), std::string("A\0", 2));
  EXPECT_EQ(Utf16UntilZero(B(std::string("\0\0A\0", 4)), false).size(), 0u);
  EXPECT_EQ(Utf16UntilZero(B(std::string("A\0B", 3)), false).data(), std::string("A\0", 2));
  EXPECT_EQ(Utf16UntilZero(B(std::string("A\0", 2)), true).data(), std::string("A\0\0\0", 4));
  EXPECT_EQ(Utf16UntilZero(B("A"), false).size(), 0u);
  EXPECT_EQ(Utf16ToMultiByte(B(std::string("\0\0", 2)), AnsiCodePage).size(), 0u);
  EXPECT_EQ(Utf16ToText(B(std::string("\x2D\x4E"
                                      "A\0",
                                      4)),
                        CodePageUtf8, true),
            Text("\xE4\xB8\xAD"
                 "A"));
  EXPECT_EQ(Utf16ToText(B(std::string("\x2D\x4E", 2)), CodePageUtf8, false), Text("\xD6\xD0"));
}

TEST(CodePage936, DoesNotDependOnTheProcessLocale) {
  EXPECT_EQ(AnsiCodePage, 936);
  const char* saved = std::setlocale(LC_ALL, nullptr);
  std::string restore = saved ? saved : "C";
  std::setlocale(LC_ALL, "C.UTF-8");
  EXPECT_EQ(TextFromUtf8("中"), Text("\xD6\xD0"));
  EXPECT_EQ(TextToNumber("2.5"), 2.5);
  std::setlocale(LC_ALL, restore.c_str());
}

}  // namespace
}  // namespace ombrik
