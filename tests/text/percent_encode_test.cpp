// The one percent-encoder and hex writer, with the sets its callers keep: a request line keeps
// every printable ASCII byte ('%' among them: the URL is escaped already where it needs to be),
// a feed's file link keeps only what a URL never escapes, a lock file name keeps no '~'.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "text/hex.h"
#include "text/percent_decode.h"
#include "text/percent_encode.h"

namespace ombrik {
namespace {

TEST(PercentEncode, KeepsExactlyTheGivenBytes) {
  constexpr ByteSet kLockName = kUnreservedBytes.Without("~");
  struct Case {
    const char* name;
    ByteSet kept;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"request line", kVisibleAsciiBytes, "/a b?c=%41&d#e~!", "/a%20b?c=%41&d#e~!"},
      {"request line", kVisibleAsciiBytes, std::string("\0\x1F\x7F\x80\xFF", 5), "%00%1F%7F%80%FF"},
      {"request line", kVisibleAsciiBytes, "/曲目", "/%E6%9B%B2%E7%9B%AE"},
      {"file link", kUnreservedBytes, "AZaz09-._~", "AZaz09-._~"},
      {"file link", kUnreservedBytes, "a/b%c d+e&f'g", "a%2Fb%25c%20d%2Be%26f%27g"},
      {"file link", kUnreservedBytes, "001 第1首.wav", "001%20%E7%AC%AC1%E9%A6%96.wav"},
      {"lock name", kLockName, "a.b~c_d-e", "a.b%7Ec_d-e"},
      {"nothing kept", ByteSet{}, "a.", "%61%2E"},
      {"empty", kUnreservedBytes, "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PercentEncode(c.in, c.kept), c.out) << c.name << ": " << c.in;
}

TEST(PercentEncode, EveryByteComesBackThroughTheDecoder) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (const ByteSet& kept : {kUnreservedBytes, kVisibleAsciiBytes.Without("%+"), ByteSet{}}) {
    const std::string encoded = PercentEncode(all, kept);
    EXPECT_EQ(PercentDecode(encoded), all);
    for (std::size_t i = 0; i < encoded.size(); ++i) {
      if (encoded[i] != '%') continue;
      // Escapes use upper-case digits only.
      EXPECT_EQ(encoded.substr(i + 1, 2).find_first_not_of("0123456789ABCDEF"), std::string::npos) << encoded;
    }
  }
}

TEST(HexDigits, WriteWhatHexValueReadsInTheCaseAsked) {
  std::string upper, lower;
  for (int b = 0; b < 256; ++b) {
    upper.clear();
    lower.clear();
    AppendHexByte(upper, static_cast<unsigned char>(b));
    AppendHexByte(lower, static_cast<unsigned char>(b), HexCase::Lower);
    ASSERT_EQ(upper.size(), 2u);
    EXPECT_EQ(HexValue(upper[0]) * 16 + HexValue(upper[1]), b) << upper;
    std::string lowered = upper;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(lower, lowered);
  }
  std::string out;
  AppendHexByte(out, 0x0A);
  AppendHexByte(out, 0xBF, HexCase::Lower);
  EXPECT_EQ(out, "0Abf");
}

}  // namespace
}  // namespace ombrik
