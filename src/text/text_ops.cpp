/*
 * Implements string functions over Text, a byte string in which any byte at or above 0x80 starts a
 * two-byte character. Length, Left, Right, Mid and the Bytes functions count raw bytes. Searching,
 * replacing, splitting, trimming and case changes step one character at a time with CharLength, so
 * a match never starts on a trail byte. A lead byte standing last counts as one byte, and most of
 * these walks stop there. Positions going in and out are 1-based, with -1 or 0 for none. Number
 * parsing first folds full-width digits and signs to ASCII through FoldFullWidth.
 */
#include "text/text_ops.h"

#include <cmath>
#include <limits>
#include <string>

#include "text/numbers.h"

namespace ombrik {
namespace {

// Any byte at or above 0x80 is taken as the first of two bytes; the byte after it is never
// checked, so the trail is whatever byte follows.
bool IsLead(unsigned char b) { return b >= 0x80; }

// Bytes of the character starting at i; a lead byte that stands last counts as one.
std::size_t CharLength(const Text& t, std::size_t i) { return IsLead(t.byte(i)) && i + 1 < t.size() ? 2 : 1; }

// The search, removal, replacement and trimming loops stop on such a byte, so it is never matched
// and is left out of their output.
bool LeadStandsLast(const Text& t, std::size_t i) { return IsLead(t.byte(i)) && i + 1 == t.size(); }

// Only ASCII capitals fold, so case-insensitive matching compares the bytes of two-byte characters
// exactly.
unsigned char FoldAscii(unsigned char b) { return (b >= 'A' && b <= 'Z') ? b + ('a' - 'A') : b; }

// Compares sought byte by byte at position i; callers must ensure i + sought.size() does not
// exceed t.size(), since no bound is checked here.
bool MatchesAt(const Text& t, std::size_t i, const Text& sought, bool ignoreCase) {
  for (std::size_t k = 0; k < sought.size(); ++k) {
    unsigned char a = t.byte(i + k), b = sought.byte(k);
    if (ignoreCase ? FoldAscii(a) != FoldAscii(b) : a != b) return false;
  }
  return true;
}

// The full-width space 0xA1 0xA1 or the ASCII space; answers its length, 0 for no space.
std::size_t SpaceAt(const Text& t, std::size_t i) {
  if (t.byte(i) == 0x20) return 1;
  // The pair counts only when both bytes are present, so a lone 0xA1 at the end is not a space.
  if (t.byte(i) == 0xA1 && i + 1 < t.size() && t.byte(i + 1) == 0xA1) return 2;
  return 0;
}

// substr trims n to the bytes that remain, so a count past the end stops at the text's end; from
// must not exceed the size.
Text Slice(const Text& t, std::size_t from, std::size_t n) { return Text(t.view().substr(from, n)); }

// Full-width digits, signs and spaces folded to ASCII, so numbers typed in full width read.
std::string FoldFullWidth(const Text& t) {
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size();) {
    unsigned char b = t.byte(i);
    // ASCII bytes and a lead byte standing last are copied unchanged.
    if (!IsLead(b) || i + 1 == t.size()) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    unsigned char trail = t.byte(i + 1);
    // Trail minus 0x80 gives the ASCII byte, e.g. 0xA3 0xB1 becomes 0x31, the digit '1'.
    if (b == 0xA3 && trail >= 0xA1 && trail <= 0xFE) {
      out.push_back(static_cast<char>(trail - 0x80));
    } else if (b == 0xA1 && trail == 0xA1) {
      out.push_back(' ');
    } else if (b == 0xA1 && trail == 0xAB) {
      out.push_back('~');
    } else if (b == 0xA1 && (trail == 0xEE || trail == 0xEF)) {
      out.push_back('*');
    } else {
      // Any other pair is copied whole, so its trail byte is never read as ASCII.
      out.push_back(static_cast<char>(b));
      out.push_back(static_cast<char>(trail));
    }
    i += 2;
  }
  return out;
}

// The C library's isspace in the "C" locale, without depending on the process locale.
bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Counts bytes, so a two-byte character counts 2; TextMid, FindText and CharCode take byte
// positions as well.
int TextLength(const Text& text) { return static_cast<int>(text.size()); }

// n counts bytes and may split a two-byte character, leaving its lead byte last; n past the size
// gives the whole text.
Text TextLeft(const Text& text, int n) {
  if (n <= 0) return {};
  return Slice(text, 0, static_cast<std::size_t>(n));
}

Text TextRight(const Text& text, int n) {
  if (n <= 0) return {};
  // Clamping k keeps the start from going below 0: size 5 and n 9 give k 5, the whole text.
  std::size_t k = std::min(text.size(), static_cast<std::size_t>(n));
  return Slice(text, text.size() - k, k);
}

Text TextMid(const Text& text, int start, int n) {
  // start is 1-based; a start of 0 or past the end gives empty text rather than being clamped,
  // while n past the end is trimmed by Slice.
  if (start < 1 || start > TextLength(text) || n <= 0) return {};
  return Slice(text, static_cast<std::size_t>(start - 1), static_cast<std::size_t>(n));
}

// Answers the 1-based byte position of the first match at or after start, or -1.
int FindText(const Text& text, const Text& sought, std::optional<int> start, bool ignoreCase) {
  std::size_t from = (start && *start > 1) ? static_cast<std::size_t>(*start - 1) : 0;
  // Tested before the empty-sought case, so an empty sought answers 1 only when start lies inside
  // the text, and an empty text always answers -1.
  if (from >= text.size()) return -1;
  if (sought.empty()) return 1;
  // i moves by whole characters and the size test keeps MatchesAt inside the text. Example: text
  // "aXb", with X two bytes, and sought "b": i goes 0, 1, 3 and the answer is 4.
  for (std::size_t i = from; text.size() - i >= sought.size() && !LeadStandsLast(text, i); i += CharLength(text, i)) {
    if (MatchesAt(text, i, sought, ignoreCase)) return static_cast<int>(i + 1);
  }
  return -1;
}

// Answers the 1-based position of the last match lying wholly within the first start-1 bytes (all
// bytes without start), scanning forward and keeping the latest hit; start 5 allows matches only
// in bytes 1 to 4.
int FindLastText(const Text& text, const Text& sought, std::optional<int> start, bool ignoreCase) {
  std::size_t region = text.size();
  if (start) {
    // A start of 1 or less leaves no bytes before it, so nothing can match.
    if (*start <= 1) return -1;
    region = std::min(region, static_cast<std::size_t>(*start - 1));
  }
  if (region == 0) return -1;
  // An empty sought answers 1, as in FindText, not the end of the region.
  if (sought.empty()) return 1;
  int last = -1;
  // region >= sought.size() is tested first so that the unsigned subtraction cannot wrap.
  for (std::size_t i = 0; region >= sought.size() && i <= region - sought.size() && !LeadStandsLast(text, i);
       i += CharLength(text, i)) {
    if (MatchesAt(text, i, sought, ignoreCase)) last = static_cast<int>(i + 1);
  }
  return last;
}

// A plain, case-sensitive byte prefix test, without stepping by characters.
bool TextStartsWith(const Text& text, const Text& prefix) { return text.view().starts_with(prefix.view()); }

namespace {
// Reads from text and writes to the copy, skipping the byte after each lead byte, so a trail byte
// is never changed whatever its value.
Text ChangeCase(const Text& text, bool upper) {
  std::string out = text.str();
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned char b = text.byte(i);
    if (IsLead(b)) {
      ++i;  // the trail byte, or past a lead byte that stands last
      continue;
    }
    if (upper && b >= 'a' && b <= 'z') out[i] = static_cast<char>(b - ('a' - 'A'));
    if (!upper && b >= 'A' && b <= 'Z') out[i] = static_cast<char>(b + ('a' - 'A'));
  }
  return Text(std::move(out));
}
}  // namespace

Text TextToUpper(const Text& text) { return ChangeCase(text, true); }
Text TextToLower(const Text& text) { return ChangeCase(text, false); }

// The first loop skips leading spaces. The second walks the rest by characters, noting where the
// current run of spaces began, so the end is cut only at a run that nothing but spaces follows.
Text TrimSpaces(const Text& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n = SpaceAt(text, i);
    if (n == 0) break;
    i += n;
  }
  const std::size_t begin = i;
  std::size_t end = text.size();
  std::size_t runStart = std::string::npos;
  while (i < text.size()) {
    if (LeadStandsLast(text, i)) {
      end = i;  // that byte goes; spaces before it stay
      runStart = std::string::npos;
      break;
    }
    std::size_t n = SpaceAt(text, i);
    if (n > 0) {
      if (runStart == std::string::npos) runStart = i;
      i += n;
    } else {
      runStart = std::string::npos;
      i += CharLength(text, i);
    }
  }
  // Example: "ab" followed by two spaces leaves runStart 2, so end is 2 and the result is "ab".
  if (runStart != std::string::npos) end = runStart;
  return Slice(text, begin, end - begin);
}

// Copies every character that is not an ASCII or full-width space; a lead byte standing last ends
// the copy and is dropped.
Text RemoveSpaces(const Text& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (LeadStandsLast(text, i)) break;
    std::size_t n = SpaceAt(text, i);
    if (n > 0) {
      i += n;
      continue;
    }
    n = CharLength(text, i);
    out.append(text.view().substr(i, n));
    i += n;
  }
  return Text(std::move(out));
}

// Bytes before start are copied unchanged; after a replacement the scan resumes past the match, so
// replacement text is never searched again.
Text ReplaceText(const Text& text, const Text& sought, const Text& replacement, std::optional<int> start,
                 std::optional<int> count, bool caseSensitive) {
  std::size_t from = (start && *start > 1) ? static_cast<std::size_t>(*start - 1) : 0;
  // An empty sought has to be refused here: it would match at i without moving i, so the loop
  // would never end.
  if (text.empty() || sought.empty() || from >= text.size() || (count && *count == 0)) return text;
  // A negative count replaces every occurrence, as an absent one does.
  const bool all = !count || *count < 0;
  int made = 0;
  std::string out(text.view().substr(0, from));
  out.reserve(text.size());
  std::size_t i = from;
  while (i < text.size()) {
    // No match can fit in the remaining bytes, so the tail is copied whole, including a lead byte
    // standing last.
    if (text.size() - i < sought.size()) {
      out.append(text.view().substr(i));
      break;
    }
    // caseSensitive is negated because MatchesAt takes ignoreCase.
    if (MatchesAt(text, i, sought, !caseSensitive)) {
      out.append(replacement.view());
      i += sought.size();
      // made counts only under a limit. Example: "aaa", sought "a", count 2 gives two
      // replacements, then copies the last "a" unmatched.
      if (!all && ++made == *count) {
        out.append(text.view().substr(i));
        break;
      }
      continue;
    }
    // A lead byte standing last ends the loop and is not copied.
    if (LeadStandsLast(text, i)) break;
    std::size_t n = CharLength(text, i);
    out.append(text.view().substr(i, n));
    i += n;
  }
  return Text(std::move(out));
}

// Empty pieces between adjacent delimiters are kept; limit caps the number of pieces, and text
// after the last cut is dropped: "a,b,c" with limit 2 gives "a" and "b".
TextArray SplitKeepingEmpty(const Text& text, const std::optional<Text>& delimiter, std::optional<int> limit) {
  TextArray pieces;
  const Text delim = delimiter.value_or(Text(","));
  const std::size_t max =
      !limit ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(std::max(0, *limit));
  if (text.empty() || max == 0) return pieces;
  // An empty delimiter cannot cut, so the whole text is one piece.
  if (delim.empty()) {
    pieces.Append(text);
    return pieces;
  }
  std::size_t pieceStart = 0;
  std::size_t cut = 0;
  // The delimiter is matched case-sensitively at character boundaries, and the loop ends once it
  // no longer fits.
  for (std::size_t i = 0; text.size() - i >= delim.size() && !LeadStandsLast(text, i);) {
    if (MatchesAt(text, i, delim, false)) {
      pieces.Append(Slice(text, pieceStart, i - pieceStart));
      if (++cut == max) return pieces;
      i += delim.size();
      pieceStart = i;
    } else {
      i += CharLength(text, i);
    }
  }
  // A trailing delimiter leaves pieceStart equal to the size, so "a," gives only "a", while ",a"
  // gives "" and "a".
  if (pieceStart < text.size()) pieces.Append(Slice(text, pieceStart, text.size() - pieceStart));
  return pieces;
}

// Fills out with the non-empty pieces and answers their count. Limit 0 means no limit, a negative
// limit gives none, and an empty delimiter means a comma. The limit counts pieces before empty
// ones are removed: limit 2 on ",a,b" keeps only "a".
int SplitText(const Text& text, const Text& delimiter, int limit, TextArray& out) {
  out.Clear();
  const Text delim = delimiter.empty() ? Text(",") : delimiter;
  const TextArray raw = SplitKeepingEmpty(text, delim, limit == 0 ? std::nullopt : std::optional<int>(limit));
  for (const Text& piece : raw) {
    if (!piece.empty()) out.Append(piece);
  }
  return out.Size();
}

// std::string compares bytes as unsigned char, so a lead byte sorts after every ASCII byte; only
// the sign of the result is meaningful.
int CompareText(const Text& a, const Text& b) { return a.str().compare(b.str()); }

Text BlankText(int n) { return n <= 0 ? Text() : Text(std::string(static_cast<std::size_t>(n), ' ')); }

Text CharFromCode(int code) {
  // Only the low 8 bits are kept: 0x1A4 gives 0xA4 and -1 gives 0xFF, so the result is always one
  // byte.
  const char c = static_cast<char>(code & 0xFF);
  return Text(std::string_view(&c, 1));
}

int CharCode(const Text& text, std::optional<int> pos) {
  const int p = pos.value_or(1);
  if (p < 1 || p > TextLength(text)) return 0;
  // The byte is read as signed, so 0x80 and above come back negative, e.g. 0xA1 gives -95; a
  // position outside the text answers 0.
  return static_cast<signed char>(text.byte(static_cast<std::size_t>(p - 1)));
}

Text IntToText(std::int32_t value) { return Text(std::to_string(value)); }

Text NumberToText(double value) { return Text(NumberToString(value)); }

// Parses after full-width folding and C whitespace: an optional sign, then the leading digits;
// anything after them is ignored, and no digits gives 0.
std::int32_t TextToInt(const Text& text) {
  const std::string s = FoldFullWidth(text);
  std::size_t i = 0;
  while (i < s.size() && IsCSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::int64_t value = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    value = value * 10 + (s[i] - '0');
    // Capping at 2^32 keeps a long digit string from overflowing the 64-bit value, and both 2^32
    // and -2^32 lie beyond the int32 limits, so the checks below still saturate.
    if (value > std::int64_t{1} << 32) value = std::int64_t{1} << 32;  // saturate below
  }
  if (negative) value = -value;
  // Out of range saturates, as the C library's atoi does.
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

std::int32_t NumberToInt(double value) { return TruncToInt(value); }

double TextToNumber(const Text& text) { return LeadingNumber(FoldFullWidth(text)); }

std::int32_t TruncToInt(double value) {
  // Outside the 64-bit range the processor's conversion yields the "integer indefinite"
  // value, whose low 32 bits are zero.
  if (!(value > -9223372036854775808.0 && value < 9223372036854775808.0)) return 0;
  const auto wide = static_cast<std::int64_t>(value);
  // Narrowing through the unsigned types makes the cut to 32 bits a plain modular reduction.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide)));
}

// Divides in double and truncates toward zero: -7 by 2 gives -3.
double IntDiv(double a, double b) { return std::trunc(a / b); }
// fmod keeps the dividend's sign: -7 by 2 gives -1.
double Remainder(double a, double b) { return std::fmod(a, b); }

Bytes TextToBytes(const Text& text) { return Bytes(text.str()); }
Text BytesToText(const Bytes& bytes) { return Text(std::string_view(bytes.data())); }
int BytesLength(const Bytes& bytes) { return static_cast<int>(bytes.size()); }

Bytes BytesLeft(const Bytes& bytes, int n) {
  if (n <= 0) return {};
  return Bytes(bytes.data().substr(0, static_cast<std::size_t>(n)));
}

// A start below 1 clamps to the first byte, whereas TextMid answers empty for it.
Bytes BytesMid(const Bytes& bytes, int start, int n) {
  const std::size_t from = start < 1 ? 0 : static_cast<std::size_t>(start - 1);
  if (from >= bytes.size() || n <= 0) return {};
  return Bytes(bytes.data().substr(from, static_cast<std::size_t>(n)));
}

// Filled with zero bytes, where BlankText uses spaces.
Bytes BlankBytes(int n) { return n <= 0 ? Bytes() : Bytes(std::string(static_cast<std::size_t>(n), '\0')); }

bool BytesEqual(const Bytes& a, const Bytes& b) { return a == b; }

}  // namespace ombrik
