// Engine strings to proper UTF-8. The engine keeps UTF-16 surrogates as three-byte sequences
// of their own (CESU-8) and takes whatever bytes a JSON text holds.
#include <string>
#include <string_view>
#include <utility>

#include "json/script_engine.h"
#include "text/utf8.h"

namespace ombrik {

namespace {
bool IsHighSurrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDBFF; }
bool IsLowSurrogate(char32_t cp) { return cp >= 0xDC00 && cp <= 0xDFFF; }
}  // namespace

std::string EngineStringToUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  // Input that is all ASCII is returned as a copy with no decoding.
  if (i == s.size()) return std::string(s);
  std::string out(s.substr(0, i));
  out.reserve(s.size());
  while (i < s.size()) {
    Utf8Char c = DecodeUtf8At(s, i, true);
    if (IsHighSurrogate(c.cp)) {
      // A high surrogate is paired with the sequence right after it, so ED A0 BD ED B8 80 gives
      // 0xD83D and 0xDE00. That makes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, taking both
      // lengths.
      const Utf8Char low = i + c.length < s.size() ? DecodeUtf8At(s, i + c.length, true) : Utf8Char{0, 0, false};
      if (IsLowSurrogate(low.cp)) {
        c.cp = 0x10000 + ((c.cp - 0xD800) << 10) + (low.cp - 0xDC00);
        c.length += low.length;
      } else {
        // An unpaired high surrogate consumes only its own bytes, so the sequence after it is
        // still decoded on its own.
        c.cp = kReplacementCharacter;
      }
    } else if (IsLowSurrogate(c.cp)) {
      // A low surrogate with no high one before it is replaced the same way.
      c.cp = kReplacementCharacter;
    }
    AppendUtf8(out, c.cp);
    i += c.length;
  }
  return out;
}

bool ReplaceInvalidUtf8(std::string& bytes) {
  const std::string_view s = bytes;
  const auto skipValid = [&s](std::size_t at) {
    while (at < s.size()) {
      if (static_cast<unsigned char>(s[at]) < 0x80) {
        ++at;
        continue;
      }
      const Utf8Char c = DecodeUtf8At(s, at, true);
      if (!c.valid) break;
      at += c.length;
    }
    return at;
  };
  std::size_t i = skipValid(0);
  // When every sequence is valid, the bytes stay untouched and the caller learns that nothing
  // changed.
  if (i == s.size()) return false;
  std::string out(s.substr(0, i));
  out.reserve(s.size() + 16);
  while (i < s.size()) {
    // At an invalid stretch.
    AppendUtf8(out, kReplacementCharacter);
    // Each sequence that DecodeUtf8At reports invalid becomes one U+FFFD, and the valid run after
    // it is copied whole.
    i += DecodeUtf8At(s, i, true).length;
    const std::size_t end = skipValid(i);
    out.append(s.substr(i, end - i));
    i = end;
  }
  bytes = std::move(out);
  return true;
}

}  // namespace ombrik
