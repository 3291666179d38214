/*
 * Tests that ParseNameFormat either accepts a naming template or rejects it with a problem, a byte
 * offset and a message, and that a parsed NameFormat renders a track's fields into a file name
 * that fits a byte room from FileNameRoom. Parsed and IsUtf8 are helpers: Parsed fails the test on
 * a parse error but still returns an empty format so the test can go on, and IsUtf8 walks a string
 * with DecodeUtf8At. The byte-length rows are skipped on Windows builds, where names are counted
 * in UTF-16 units instead.
 */
#include "download/name_format.h"

#include <gtest/gtest.h>

#include "download/windows_names.h"

#include "download/target_name.h"
#include "text/utf8.h"

namespace ombrik {
namespace {

using namespace std::string_view_literals;

// The title is CJK text, so its byte count and character count differ, which the room and column
// rows depend on.
const TrackNameFields kTrack{
    .number = "36", .index = 1, .count = 36, .title = "第01集春江花月夜", .ext = "wav", .album = "12345"};

NameFormat Parsed(std::string_view format) {
  NameFormatResult r = ParseNameFormat(format);
  EXPECT_TRUE(r.format) << format << ": " << r.error.message;
  return r.format ? *r.format : NameFormat{};
}

bool IsUtf8(std::string_view s) {
  // The loop steps by each decoded length and checks validity at each start, so the first bad
  // sequence returns false.
  for (std::size_t i = 0; i < s.size(); i += DecodeUtf8At(s, i).length) {
    if (!DecodeUtf8At(s, i).valid) return false;
  }
  return true;
}

TEST(NameFormat, RendersFieldsPaddingBracesAndLiterals) {
  TrackNameFields tenth = kTrack;
  tenth.index = 10, tenth.number = "27";
  TrackNameFields odd = kTrack;
  // odd puts '/' and NUL into the album, '/' into the title, and an index wider than any padding;
  // the sv literal keeps the embedded NUL inside the view.
  odd.number = "A3", odd.album = "a/b\0c"sv, odd.title = "x/y", odd.index = 1234;
  const struct {
    std::string_view format;
    const TrackNameFields& fields;
    std::string_view expected;
  } cases[] = {
      {kDefaultNameFormat, kTrack, "36第01集春江花月夜.wav"},
      {"{index:02} {title}.{ext}", kTrack, "01 第01集春江花月夜.wav"},
      {"{index:02} {title}.{ext}", tenth, "10 第01集春江花月夜.wav"},
      {"{index:03}-{count:04}-{number:03}", kTrack, "001-0036-036"},
      {"{index:02}", odd, "1234"},          // a wider value is not cut
      {"{number:04}{title}", odd, "A3xy"},  // a number that is not all digits is not padded
      {"{{{index}}}.{ext}}}{{", kTrack, "{1}.wav}{"},
      {"{album}-{index}.{ext}", kTrack, "12345-1.wav"},
      {"{album}-{index}", odd, "abc-1234"},  // '/' and NUL from a value are dropped
      {"《{title}》第{index}首.{ext}", kTrack, "《第01集春江花月夜》第1首.wav"},
  };
  // out starts non-empty, so each row shows that Render replaces the string rather than appending
  // to it.
  std::string out = "left over";
  for (const auto& c : cases) {
    // FileNameRoom() with no reserve is 250 bytes, which is far more than any row here needs.
    EXPECT_TRUE(Parsed(c.format).Render(c.fields, FileNameRoom(), out)) << c.format;
    EXPECT_EQ(out, c.expected) << c.format;
  }
}

TEST(NameFormat, DefaultNamesAreNumberCleanedTitleAndExtensionWithinTheRoom) {
  if (kBuiltForWindows) GTEST_SKIP() << "Windows counts a name in UTF-16 units: windows_names_test holds those rows";
  const std::string latin(300, 'a');
  std::string cjk;
  for (int i = 0; i < 100; ++i) cjk += "春";  // 300 bytes
  const struct {
    std::string title;  // as the service sent it
    std::size_t reserve;
    std::string expected;
  } cases[] = {
      {"第01集 春江花月夜", 0, "36第01集春江花月夜.m4a"},
      {"第01集\u3000春江花月夜", 4, "36第01集春江花月夜.m4a"},
      {"A: B/C?", 0, "36ABC.m4a"},
      {"../..", 0, "36.m4a"},
      {"", 0, "36.m4a"},
      {"😀 한국어", 0, "36😀한국어.m4a"},
      // Too long: the title gives way so that the name and ".part" fit 255 bytes, and 4 bytes
      // fewer where a numbered name may need "(99)".
      {latin, 0, "36" + latin.substr(0, 244) + ".m4a"},
      {latin, 4, "36" + latin.substr(0, 240) + ".m4a"},
      {cjk, 0, "36" + cjk.substr(0, 243) + ".m4a"},  // 81 characters; the 82nd would need 246 bytes
      {cjk, 4, "36" + cjk.substr(0, 240) + ".m4a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title.substr(0, 30) + " reserve " + std::to_string(c.reserve));
    // The rows show that the cleaning drops spaces, the ideographic space, ':', '/', '?' and a
    // "../.." title altogether.
    const std::string cleaned = SanitizeFileName(c.title);
    const TrackNameFields fields{.number = "36", .index = 1, .count = 36, .title = cleaned, .ext = "m4a", .album = "1"};
    const auto name = NameFormat::Default().Render(fields, FileNameRoom(c.reserve));
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, c.expected);
    // 5 is the length of ".part". For example, the Latin row at reserve 0 gives 2 + 244 + 4 = 250
    // bytes, and 250 + 5 = 255.
    EXPECT_LE(name->size() + 5 + c.reserve, 255u);
    EXPECT_TRUE(IsUtf8(*name));
  }
}

// offset is in bytes and the message column is 1-based in characters. For example, "第{title" has
// its '{' at byte 3 because 第 takes three bytes, but at column 2.
TEST(NameFormat, BadFormatsNameTheProblemAndWhere) {
  using P = NameFormatProblem;
  const struct {
    std::string_view format;
    NameFormatProblem problem;
    std::size_t offset;
    std::string_view message;  // a part of it
  } cases[] = {
      {"", P::Empty, 0, "the file name format is empty"},
      {"{tilte}.{ext}", P::UnknownField, 0, "unknown field {tilte} at column 1; the fields are {number}"},
      {"{index}-{Title}", P::UnknownField, 8, "unknown field {Title} at column 9"},
      {"{}", P::UnknownField, 0, "unknown field {}"},
      {"第{title", P::UnclosedBrace, 3, "unclosed '{' at column 2"},  // column in characters
      {"{index{title}", P::UnclosedBrace, 0, "unclosed '{' at column 1"},
      {"{title}}x", P::StrayBrace, 7, "stray '}' at column 8; write '}}'"},
      {"{title:03}", P::PaddingNotAllowed, 0, "{title:03} at column 1: only {number}, {index} and {count}"},
      {"{index}{ext:2}", P::PaddingNotAllowed, 7, "{ext:2} at column 8"},
      {"{index:3}", P::BadWidth, 0, "bad padding in {index:3} at column 1: write a zero and a width from 1 to 9"},
      {"{index:010}", P::BadWidth, 0, "{index:010}"},
      {"{index:00}", P::BadWidth, 0, "{index:00}"},
      {"{count:}{index}", P::BadWidth, 0, "as {count:03}"},
      {"{count:03}.{ext}", P::SameNameForEveryTrack, 0, "every track would get the same name"},
      {"{album}", P::SameNameForEveryTrack, 0, "none of {number}, {index} and {title}"},
      {"{album}/{title}", P::ForbiddenCharacter, 7, "'/' at column 8: a file name cannot make a folder"},
      {"{title}\0x"sv, P::ForbiddenCharacter, 7, "NUL character at column 8"},
      {"{title}\xFF", P::InvalidUtf8, 7, "not UTF-8 at column 8"},
  };
  for (const auto& c : cases) {
    const NameFormatResult r = ParseNameFormat(c.format);
    ASSERT_FALSE(r.format) << c.format;
    EXPECT_EQ(r.error.problem, c.problem) << c.format;
    EXPECT_EQ(r.error.offset, c.offset) << c.format;
    EXPECT_NE(r.error.message.find(c.message), std::string::npos) << c.format << " -> " << r.error.message;
  }
}

TEST(NameFormat, LongTitlesGiveWayAtCharacterBoundaries) {
  if (kBuiltForWindows) GTEST_SKIP() << "Windows counts a name in UTF-16 units: windows_names_test holds those rows";
  std::string cjk;
  for (int i = 0; i < 100; ++i) cjk += "春";  // 300 bytes
  TrackNameFields f = kTrack;
  f.number = "1", f.title = cjk, f.ext = "m4a";
  const auto name = NameFormat::Default().Render(f, FileNameRoom());
  ASSERT_TRUE(name);
  // 250 is 255 minus the five bytes of ".part".
  EXPECT_EQ(FileNameRoom(), 250u);
  // 1 + 243 + 4 = 248 bytes; an 82nd character would make it 251, which is over the room.
  EXPECT_EQ(*name, "1" + cjk.substr(0, 243) + ".m4a");  // 248 bytes: one more character is 251

  // Every room from nothing up, with 1- to 4-byte characters and the title twice: the name
  // fits, the title is cut between characters and keeps as many as fit.
  const std::string mixed = "a😀é中😀𝄞b";
  f.title = mixed;
  const NameFormat twice = Parsed("{title}-{title}.{ext}");
  std::string out;
  // The fixed text "-" and ".m4a" takes 5 bytes, so rooms under 5 give no name. Otherwise the
  // title appears twice, which is why kept is (size - 5) / 2.
  for (std::size_t room = 0; room <= 2 * mixed.size() + 5; ++room) {
    if (!twice.Render(f, room, out)) {
      EXPECT_LT(room, 5u);
      continue;
    }
    EXPECT_LE(out.size(), room);
    const std::size_t kept = (out.size() - 5) / 2;
    const std::string_view title(out.data(), kept);
    EXPECT_EQ(out, std::string(title) + "-" + std::string(title) + ".m4a");
    EXPECT_EQ(mixed.substr(0, kept), title);
    EXPECT_TRUE(IsUtf8(title)) << room;
    if (kept < mixed.size()) {
      // The cut must keep as much as fits: adding the next character to both copies of the title
      // would go past the room.
      EXPECT_GT(5 + 2 * (kept + DecodeUtf8At(mixed, kept).length), room) << room;
    }
  }
}

TEST(NameFormat, NoNameWhenNothingFitsOrTheNameIsNoFile) {
  // 246 bytes of literal plus ".wav" fill the 250-byte room exactly, so the title is dropped
  // entirely. With a reserve of 1 the literal alone no longer fits, so no name is rendered.
  const std::string literal(246, 'x');
  const NameFormat f = Parsed(literal + "{title}.{ext}");
  EXPECT_EQ(f.Render(kTrack, FileNameRoom()), literal + ".wav");  // the whole title gave way
  EXPECT_FALSE(f.Render(kTrack, FileNameRoom(1)));
  TrackNameFields longAlbum = kTrack;
  const std::string album(260, '1');
  longAlbum.album = album;
  // The 260-byte album is over the room on its own and does not give way, so no name is rendered.
  EXPECT_FALSE(Parsed("{album}{title}").Render(longAlbum, FileNameRoom()));

  TrackNameFields empty = kTrack;
  // These render as "", "." and "..", which are not file names, so Render fails and leaves out
  // empty.
  empty.title = "", empty.ext = "", empty.album = "..";
  std::string out = "stale";
  for (std::string_view format : {"{title}", "{title}.{ext}", "{title}{album}"}) {
    EXPECT_FALSE(Parsed(format).Render(empty, FileNameRoom(), out)) << format;
    EXPECT_EQ(out, "") << format;
  }
  // The reserve comes off 250; a reserve larger than the room gives 0 rather than wrapping around.
  EXPECT_EQ(FileNameRoom(4), 246u);
  EXPECT_EQ(FileNameRoom(1000), 0u);
}

}  // namespace
}  // namespace ombrik
