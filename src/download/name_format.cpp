/*
 * Parses a format the user writes into a NameFormat, then renders one file name per track from it.
 * NameFormatParser first checks the whole format for UTF-8, '/' and NUL, then walks it splitting
 * literals from fields. Adjacent literal text is merged into one piece whose bytes sit in
 * literals_, and each field becomes a piece with its kind and padding width. Render measures every
 * piece except the titles and gives the title whatever room is left, split between its
 * occurrences. It then joins the pieces, following Windows' rule when asked. Every error carries
 * the problem, its byte offset and a message that counts columns in characters.
 */
#include "download/name_format.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "download/target_name.h"
#include "text/utf8.h"

namespace ombrik {
namespace {

// Names the same fields as kFields in AddField.
constexpr const char* kFieldList = "{number}, {index}, {count}, {title}, {ext} and {album}";

// 1-based, in characters, as a person counts along the format.
std::size_t ColumnAt(std::string_view format, std::size_t offset) {
  // Counts the bytes before offset that are not UTF-8 continuation bytes (10xxxxxx). For example,
  // offset 2 in "é{x", where é takes two bytes, gives column 2.
  return 1 + static_cast<std::size_t>(std::count_if(format.begin(), format.begin() + offset, [](char c) {
           return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
         }));
}

// A value without '/' and NUL; `scratch` holds the copy only when there is something to drop.
std::string_view WithoutSeparators(std::string_view value, std::string& scratch) {
  const auto bad = [](char c) { return c == '/' || c == '\0'; };
  // Most values hold neither byte, so they come back without a copy.
  if (std::none_of(value.begin(), value.end(), bad)) return value;
  scratch.assign(value);
  scratch.erase(std::remove_if(scratch.begin(), scratch.end(), bad), scratch.end());
  return scratch;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The longest start of `title` that measures at most `room` and ends between two characters.
std::size_t CutAtCharacter(std::string_view title, std::size_t room, NameLength unit) {
  std::size_t at = 0;
  std::size_t taken = 0;
  while (at < title.size()) {
    // Each character is measured alone and added to the running total. The loop stops before the
    // first character that would pass room; for example, "abcd" with room 2 in bytes gives 2.
    const std::size_t length = DecodeUtf8At(title, at).length;
    taken += MeasureName(title.substr(at, length), unit);
    if (taken > room) break;
    at += length;
  }
  return at;
}

}  // namespace

struct NameFormatParser {
  std::string_view format;
  NameFormatResult result;

  // Records the error and returns false, so a check can end with "return Fail(...)" and callers
  // just pass the false on.
  bool Fail(NameFormatProblem problem, std::size_t offset, std::string message) {
    result.error = {problem, offset, std::move(message)};
    return false;
  }
  std::string At(std::size_t offset) const { return " at column " + std::to_string(ColumnAt(format, offset)); }

  bool CheckCharacters() {
    if (format.empty()) return Fail(NameFormatProblem::Empty, 0, "the file name format is empty");
    // The whole format is checked before parsing, so every literal and field name that Parse later
    // sees is valid UTF-8 without '/' or NUL.
    for (std::size_t i = 0; i < format.size();) {
      const Utf8Char c = DecodeUtf8At(format, i);
      if (!c.valid) return Fail(NameFormatProblem::InvalidUtf8, i, "the file name format is not UTF-8" + At(i));
      if (c.cp == '/') {
        return Fail(NameFormatProblem::ForbiddenCharacter, i, "'/'" + At(i) + ": a file name cannot make a folder");
      }
      if (c.cp == 0) return Fail(NameFormatProblem::ForbiddenCharacter, i, "a NUL character" + At(i));
      i += c.length;
    }
    return true;
  }

  void AddLiteral(NameFormat& f, std::string_view text) {
    if (text.empty()) return;
    // literals_ is appended in order, so a literal piece that comes right before ends exactly
    // where the new text starts and can simply grow. For example, "a{{b" gives one literal "a{b".
    if (!f.pieces_.empty() && f.pieces_.back().kind == NameFormat::Kind::Literal) {
      f.pieces_.back().length += static_cast<std::uint32_t>(text.size());
    } else {
      f.pieces_.push_back({NameFormat::Kind::Literal, 0, static_cast<std::uint32_t>(f.literals_.size()),
                           static_cast<std::uint32_t>(text.size())});
    }
    f.literals_.append(text);
  }

  // The field that starts with the '{' at `open` and ends with the '}' at `close`.
  bool AddField(NameFormat& f, std::size_t open, std::size_t close) {
    using Kind = NameFormat::Kind;
    static constexpr std::pair<std::string_view, Kind> kFields[] = {
        {"number", Kind::Number}, {"index", Kind::Index}, {"count", Kind::Count},
        {"title", Kind::Title},   {"ext", Kind::Ext},     {"album", Kind::Album},
    };
    const std::string_view whole = format.substr(open, close + 1 - open);
    const std::string_view inside = format.substr(open + 1, close - open - 1);
    const std::size_t colon = inside.find(':');
    const std::string_view name = inside.substr(0, colon);
    const auto known = std::find_if(std::begin(kFields), std::end(kFields), [&](auto& k) { return k.first == name; });
    if (known == std::end(kFields)) {
      return Fail(NameFormatProblem::UnknownField, open,
                  "unknown field " + std::string(whole) + At(open) + "; the fields are " + kFieldList);
    }
    const Kind kind = known->second;
    std::uint8_t width = 0;
    if (colon != std::string_view::npos) {
      if (kind != Kind::Number && kind != Kind::Index && kind != Kind::Count) {
        return Fail(NameFormatProblem::PaddingNotAllowed, open,
                    std::string(whole) + At(open) + ": only {number}, {index} and {count} take padding");
      }
      const std::string_view padding = inside.substr(colon + 1);
      // Padding is exactly a '0' followed by one digit from 1 to 9. ":03" gives width 3, while
      // ":3", ":00" and ":010" are refused.
      if (padding.size() != 2 || padding[0] != '0' || padding[1] < '1' || padding[1] > '9') {
        return Fail(NameFormatProblem::BadWidth, open,
                    "bad padding in " + std::string(whole) + At(open) + ": write a zero and a width from 1 to 9, as {" +
                        std::string(name) + ":03}");
      }
      width = static_cast<std::uint8_t>(padding[1] - '0');
    }
    // A field holds no literal bytes, so begin and length stay 0. Render divides the title's room
    // by titles_.
    f.pieces_.push_back({kind, width, 0, 0});
    if (kind == Kind::Title) ++f.titles_;
    return true;
  }

  bool Parse() {
    if (!CheckCharacters()) return false;
    NameFormat f;
    bool varies = false;
    std::size_t literalStart = 0;
    // Comparing single bytes with '{' and '}' can never match part of a multibyte character,
    // because every byte of one is 0x80 or above.
    for (std::size_t i = 0; i < format.size();) {
      const char c = format[i];
      if (c != '{' && c != '}') {
        ++i;
        continue;
      }
      AddLiteral(f, format.substr(literalStart, i - literalStart));
      if (i + 1 < format.size() && format[i + 1] == c) {  // "{{" or "}}"
        AddLiteral(f, format.substr(i, 1));
        i += 2;
      } else if (c == '}') {
        return Fail(NameFormatProblem::StrayBrace, i, "stray '}'" + At(i) + "; write '}}' for a brace");
      } else {
        // The field ends at the next brace. If that brace is '{', or there is none, the '{' is
        // unclosed, so "{ti{tle}" fails at its first '{'.
        const std::size_t close = format.find_first_of("{}", i + 1);
        if (close == std::string_view::npos || format[close] == '{') {
          return Fail(NameFormatProblem::UnclosedBrace, i,
                      "unclosed '{'" + At(i) + "; end the field with '}', or write '{{' for a brace");
        }
        if (!AddField(f, i, close)) return false;
        const NameFormat::Kind k = f.pieces_.back().kind;
        // {count}, {ext} and {album} can be equal for every track of an album, so only these three
        // kinds make names differ.
        varies |= k == NameFormat::Kind::Number || k == NameFormat::Kind::Index || k == NameFormat::Kind::Title;
        i = close + 1;
      }
      literalStart = i;
    }
    AddLiteral(f, format.substr(literalStart));
    if (!varies) {
      return Fail(NameFormatProblem::SameNameForEveryTrack, 0,
                  "the format has none of {number}, {index} and {title}: every track would get the same name");
    }
    result.format = std::move(f);
    return true;
  }
};

NameFormatResult ParseNameFormat(std::string_view format) {
  NameFormatParser parser{format, {}};
  parser.Parse();
  return std::move(parser.result);
}

// kDefaultNameFormat passes every check, so format is set.
NameFormat NameFormat::Default() { return *ParseNameFormat(kDefaultNameFormat).format; }

bool NameFormat::Render(const TrackNameFields& fields, std::size_t room, std::string& out, NameRules rules,
                        NameLength unit) const {
  out.clear();
  const bool windows = FollowsWindowsRule(rules);
  // Only a value that holds '/' or NUL, or under Windows' rule a character it refuses, is copied.
  std::string copies[4][2];
  // Each value gets its own two scratch strings, because the views returned may point into them
  // and must stay valid until the name is built.
  const auto value = [&](std::string_view text, std::string(&scratch)[2]) {
    text = WithoutSeparators(text, scratch[0]);
    return windows ? WithWindowsCharacters(text, scratch[1]) : text;
  };
  const std::string_view number = value(fields.number, copies[0]);
  const std::string_view ext = value(fields.ext, copies[1]);
  const std::string_view album = value(fields.album, copies[2]);
  std::string_view title = value(fields.title, copies[3]);
  // The literals, under Windows' rule with its characters (the format has no '/' or NUL).
  std::vector<std::string> literalCopies(windows ? pieces_.size() : 0);
  const auto literal = [&](std::size_t piece) {
    const std::string_view text = std::string_view(literals_).substr(pieces_[piece].begin, pieces_[piece].length);
    return windows ? WithWindowsCharacters(text, literalCopies[piece]) : text;
  };
  // {number} is padded only when it is all digits, so an empty number or one holding letters is
  // written as it stands.
  const bool padNumber = AllDigits(number);

  char digits[2][16];
  std::size_t digitCount[2];
  for (int which = 0; which < 2; ++which) {
    const int value = which == 0 ? fields.index : fields.count;
    digitCount[which] =
        static_cast<std::size_t>(std::to_chars(digits[which], digits[which] + 16, value).ptr - digits[which]);
  }
  // A piece's text and the zeros before it; {title} gives the title as cut below.
  struct Part {
    std::string_view text;
    std::size_t zeros;
  };
  const auto part = [&](std::size_t piece) -> Part {
    const Piece& p = pieces_[piece];
    const auto pad = [&](std::string_view text, std::size_t width) {
      // Zeros are counted rather than written, so measuring builds no strings. "7" at width 3 gets
      // two zeros; text at least as wide as the width gets none.
      return Part{text, text.size() < width ? width - text.size() : 0};
    };
    switch (p.kind) {
      case Kind::Literal:
        return {literal(piece), 0};
      case Kind::Number:
        return pad(number, padNumber ? p.width : 0);
      case Kind::Index:
        return pad({digits[0], digitCount[0]}, p.width);
      case Kind::Count:
        return pad({digits[1], digitCount[1]}, p.width);
      case Kind::Title:
        return {title, 0};
      case Kind::Ext:
        return {ext, 0};
      case Kind::Album:
        return {album, 0};
    }
    return {};
  };

  // Everything but the title first: the title takes what room is left.
  std::size_t fixed = 0;
  for (std::size_t piece = 0; piece < pieces_.size(); ++piece) {
    if (pieces_[piece].kind == Kind::Title) continue;
    const Part t = part(piece);
    fixed += t.zeros + MeasureName(t.text, unit);
  }
  if (fixed > room) return false;  // out is still empty
  // The room left is split evenly between the {title} occurrences. With room 100, fixed 40 and two
  // titles, each copy is cut to at most 30 units.
  if (titles_ > 0 && fixed + titles_ * MeasureName(title, unit) > room) {
    title = title.substr(0, CutAtCharacter(title, (room - fixed) / titles_, unit));
  }

  for (std::size_t piece = 0; piece < pieces_.size(); ++piece) {
    const Part t = part(piece);
    out.append(t.zeros, '0').append(t.text);
  }
  if (windows) {
    FinishWindowsName(out);
    // A device name's "_" may not fit where the name took all the room.
    if (MeasureName(out, unit) > room) out.clear();
  }
  // No file can be named so.
  if (out.empty() || out == "." || out == "..") {
    out.clear();
    return false;
  }
  return true;
}

std::optional<std::string> NameFormat::Render(const TrackNameFields& fields, std::size_t room, NameRules rules,
                                              NameLength unit) const {
  std::string out;
  if (!Render(fields, room, out, rules, unit)) return std::nullopt;
  return out;
}

std::size_t FileNameRoom(std::size_t reserveBytes) {
  const std::size_t taken = std::strlen(kPartSuffix) + reserveBytes;
  // A reserve that takes the whole limit gives 0 rather than wrapping the unsigned subtraction.
  return taken >= kMaxFileNameBytes ? 0 : kMaxFileNameBytes - taken;
}

}  // namespace ombrik
