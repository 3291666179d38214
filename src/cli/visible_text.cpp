#include "cli/visible_text.h"

#include "text/hex.h"

namespace ombrik::cli {
namespace {

// Bytes that start something VisibleText shows escaped: C0 controls, DEL, and the lead byte of
// U+0080..U+009F.
bool MayNeedEscape(unsigned char b) { return b < 0x20 || b == 0x7F || b == 0xC2; }

}  // namespace

void AppendVisibleText(std::string& out, std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    // Plain runs, nearly every text, go out whole.
    std::size_t run = i;
    while (run < utf8.size() && !MayNeedEscape(static_cast<unsigned char>(utf8[run]))) ++run;
    out.append(utf8.data() + i, run - i);
    if (run == utf8.size()) return;
    i = run;
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      AppendHexByte(out, b, HexCase::Lower);
    } else if (i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      // U+0080..U+009F: the C1 controls, CSI (U+009B) among them.
      out += "\\u00";
      AppendHexByte(out, static_cast<unsigned char>(utf8[i + 1]), HexCase::Lower);
      ++i;
    } else {
      out += static_cast<char>(b);
    }
    ++i;
  }
}

std::string VisibleText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  AppendVisibleText(out, utf8);
  return out;
}

}  // namespace ombrik::cli
