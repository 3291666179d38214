// Names Windows takes: the rule on whole track names, with and without it, and when a folder
// needs it. Portable: these run on Linux and, built for Windows, under Wine.
#include "download/windows_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "download/download.h"
#include "download/name_format.h"
#include "platform/file_system.h"
#include "temp_dir.h"

namespace ombrik {
namespace {

using namespace std::string_literals;

std::string Repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

DownloadOptions WithFormat(std::string_view format, NameRules rules) {
  DownloadOptions options;
  NameFormatResult parsed = ParseNameFormat(format);
  EXPECT_TRUE(parsed.format) << format << ": " << parsed.error.message;
  if (parsed.format) options.nameFormat = std::move(*parsed.format);
  options.names = rules;
  return options;
}

std::optional<std::string> NameOf(std::string_view format, const std::string& title, NameRules rules,
                                  const std::string& playPath = "https://m.example/a/1.m4a") {
  return TrackFileName({"1", title, playPath}, 1, 1, WithFormat(format, rules));
}

// The first `characters` of a title made of one character of `bytes` UTF-8 bytes repeated.
std::string Characters(const std::string& title, std::size_t characters, std::size_t bytes) {
  return title.substr(0, characters * bytes);
}

TEST(WindowsNames, TrackNamesWithAndWithoutTheRule) {
  const std::string chinese = Repeat("汉", 300);
  const std::string emoji = Repeat("😀", 200);  // two UTF-16 units each
  // "1" and ".m4a" leave 245 of the 250 a name has beside ".part": in bytes on Linux (81 of
  // the three-byte characters, 61 of the four-byte ones), in UTF-16 units on Windows (245 of
  // the former, 122 of the latter: never half a surrogate pair).
  const std::string chineseCut = Characters(chinese, kBuiltForWindows ? 245 : 81, 3);
  const std::string emojiCut = Characters(emoji, kBuiltForWindows ? 122 : 61, 4);
  const std::optional<std::string> none;
  const struct {
    const char* what;
    std::string format, title;
    std::optional<std::string> plain, windows;
    std::string playPath = "https://m.example/a/1.m4a";
  } cases[] = {
      {"a double quote", "{number}{title}.{ext}", "他说\"好\"", "1他说\"好\".m4a", "1他说＂好＂.m4a"},
      {"a device name", "{title}", "CON", "CON", "CON_"},
      {"a device name, any case, with an extension", "{title}.{ext}", "con", "con.m4a", "con_.m4a"},
      {"a device name before two extensions", "{title}.tar.{ext}", "Com1", "Com1.tar.gz", "Com1_.tar.gz",
       "https://m.example/a/1.gz"},
      {"a printer port", "{title}", "LPT9", "LPT9", "LPT9_"},
      {"a port with a superscript digit", "{title}.{ext}", "com³", "com³.m4a", "com³_.m4a"},
      {"names that only look like devices", "{title}-{index}.{ext}", "CONSOLE", "CONSOLE-1.m4a", "CONSOLE-1.m4a"},
      {"no port 10", "{title}.{ext}", "LPT10", "LPT10.m4a", "LPT10.m4a"},
      {"a device name after the number is none", "{number}{title}.{ext}", "NUL", "1NUL.m4a", "1NUL.m4a"},
      {"a trailing dot", "{title}..", "abc", "abc..", "abc"},
      {"a trailing space", "{title} ", "abc", "abc ", "abc"},
      {"a trailing space in the play address's extension", "{number}{title}.{ext}", "abc", "1abc.m4a ", "1abc.m4a",
       "https://m.example/a/1.m4a "},
      {"the characters the cleaning removes already", "{number}{title}.{ext}", "a<b>c:d|e?f*", "1abcdef.m4a",
       "1abcdef.m4a"},
      {"those characters in the format", "{index}:{title}|\\\"<>*?.{ext}", "abc", "1:abc|\\\"<>*?.m4a",
       "1：abc｜＼＂＜＞＊？.m4a"},
      {"and in the play address's extension", "{number}{title}.{ext}", "abc", "1abc.m4a?k=<1>", "1abc.m4a？k=＜1＞",
       "https://m.example/a/1.m4a?k=<1>"},
      {"control characters", "{number}{title}.{ext}",
       "a\tb\x01\x1f\x7f"
       "c",
       "1a\tb\x01\x1f\x7f"
       "c.m4a",
       "1ab\x7f"
       "c.m4a"},
      {"a name the rule leaves empty", "{title}", "\x01\x02", "\x01\x02", none},
      {"300 Chinese characters", "{number}{title}.{ext}", chinese, "1" + chineseCut + ".m4a",
       "1" + chineseCut + ".m4a"},
      {"emoji", "{number}{title}.{ext}", emoji, "1" + emojiCut + ".m4a", "1" + emojiCut + ".m4a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built for Windows, every name follows the rule.
    EXPECT_EQ(NameOf(c.format, c.title, NameRules::Plain, c.playPath), kBuiltForWindows ? c.windows : c.plain);
    EXPECT_EQ(NameOf(c.format, c.title, NameRules::Windows, c.playPath), c.windows);
    // Until a folder decided it, the folder's rule names as the plain one does.
    EXPECT_EQ(NameOf(c.format, c.title, NameRules::FolderDecides, c.playPath), kBuiltForWindows ? c.windows : c.plain);
  }
}

TEST(WindowsNames, LengthInUtf16UnitsCutsAtWholeCharacters) {
  // "1" and ".m4a" leave 245 units of the 250 a name has beside ".part".
  const NameFormat format = NameFormat::Default();
  const std::string emoji = Repeat("😀", 122);  // 244 units
  const struct {
    std::string title, expected;
  } cases[] = {
      {emoji + "a", emoji + "a"},   // 245: the limit, ".part" included
      {emoji + "ab", emoji + "a"},  // 246: the last character gives way
      {emoji + "😀", emoji},         // 246: a pair is never split
      {Repeat("汉", 300), Repeat("汉", 245)},
  };
  for (const auto& c : cases) {
    const TrackNameFields fields{.number = "1", .index = 1, .count = 1, .title = c.title, .ext = "m4a", .album = ""};
    for (const NameRules rules : {NameRules::Plain, NameRules::Windows}) {
      const auto name = format.Render(fields, FileNameRoom(), rules, NameLength::Utf16Units);
      ASSERT_TRUE(name);
      EXPECT_EQ(*name, "1" + c.expected + ".m4a");
      EXPECT_LE(MeasureName(*name + kPartSuffix, NameLength::Utf16Units), kMaxFileNameBytes);
    }
  }
  // A full-width form counts one unit but three bytes: the fit counts what the name becomes.
  const std::string quotes(300, '"');
  const TrackNameFields quoted{.number = "1", .index = 1, .count = 1, .title = quotes, .ext = "m4a", .album = ""};
  EXPECT_EQ(format.Render(quoted, FileNameRoom(), NameRules::Windows, NameLength::Utf8Bytes),
            "1" + Repeat("＂", 81) + ".m4a");
  EXPECT_EQ(format.Render(quoted, FileNameRoom(), NameRules::Windows, NameLength::Utf16Units),
            "1" + Repeat("＂", 245) + ".m4a");
  // A device's "_" where the name has no room left: no name (the download calls it too long).
  const NameFormat device = *ParseNameFormat("{title}.{ext}").format;
  const std::string ext(246, 'x');
  const TrackNameFields con{.number = "1", .index = 1, .count = 1, .title = "CON", .ext = ext, .album = ""};
  EXPECT_EQ(device.Render(con, FileNameRoom(), NameRules::Plain, NameLength::Utf8Bytes),
            kBuiltForWindows ? std::nullopt : std::optional("CON." + ext));
  EXPECT_EQ(device.Render(con, FileNameRoom(), NameRules::Windows, NameLength::Utf8Bytes), std::nullopt);
  EXPECT_EQ(device.Render(con, FileNameRoom() + 1, NameRules::Windows, NameLength::Utf8Bytes), "CON_." + ext);
}

TEST(WindowsNames, DeviceNames) {
  for (const char* name : {"CON", "prn", "Aux", "nul.txt", "COM1", "com9.tar.gz", "LPT1", "lpt9.", "COM¹", "LPT².wav",
                           "CON .m4a", "NUL  "}) {
    EXPECT_TRUE(IsWindowsDeviceName(name)) << name;
  }
  for (const char* name :
       {"", "CO", "CONN", "COM", "COM0", "COM10", "LPT", "COMx", " CON", "xNUL.txt", "CON-1.m4a", "AUX_.m4a", "COM⁴"}) {
    EXPECT_FALSE(IsWindowsDeviceName(name)) << name;
  }
  std::string name = "CON .m4a";
  FinishWindowsName(name);
  EXPECT_EQ(name, "CON_ .m4a");
  name = "nul. . ";
  FinishWindowsName(name);
  EXPECT_EQ(name, "nul_");
  name = " . ";
  FinishWindowsName(name);
  EXPECT_EQ(name, "");
}

// Names Windows takes for one file: each UTF-16 unit in upper case; a character beyond U+FFFF
// (two units) and bytes that are no text stay as they are.
TEST(WindowsNames, NamesThatDifferOnlyInCaseHaveOneKey) {
  const struct {
    const char *a, *b;
    bool same;
  } cases[] = {
      {"Abc.wav", "aBC.WAV", true},
      {"第01集 Été.m4a", "第01集 été.M4A", true},
      {"ωμέγα", "ΩΜΈΓΑ", true},
      {"Ярмарка", "ЯРМАРКА", true},
      {"ｆｕｌｌ", "ＦＵＬＬ", true},
      {"春江", "春江", true},
      {"a.wav", "b.wav", false},
      {"𐐨", "𐐀", false},  // Deseret: beyond U+FFFF
      {"xÿ", "Xÿ", true},
      {"xÿ", "xþ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowsNameKey(c.a) == WindowsNameKey(c.b), c.same) << c.a << " / " << c.b;
  }
}

// statfs's type numbers of the file systems that refuse Windows' forbidden names, and of some
// that take them.
TEST(WindowsNames, FileSystemsThatNeedTheRule) {
  const struct {
    const char* what;
    std::uint32_t type;
    bool onBlockDevice, needs;
  } cases[] = {
      {"vfat, msdos", 0x4d44, true, true},        {"exfat", 0x2011BAB0, true, true},
      {"ntfs", 0x5346544e, true, true},           {"ntfs3", 0x7366746e, true, true},
      {"fuseblk", 0x65735546, true, true},        {"cifs", 0xFF534D42, false, true},
      {"smb2", 0xFE534D42, false, true},          {"smb", 0x517B, false, true},
      {"fuse (sshfs)", 0x65735546, false, false}, {"ext4", 0xEF53, true, false},
      {"xfs", 0x58465342, true, false},           {"btrfs", 0x9123683E, true, false},
      {"tmpfs", 0x01021994, false, false},        {"overlay", 0x794c7630, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::FileSystemNeedsWindowsNames(c.type, c.onBlockDevice), kBuiltForWindows || c.needs) << c.what;
  }
}

TEST(WindowsNames, TheFolderDecidesOnceAndAnAnswerGivenStays) {
  // The temporary folder is on a file system that takes any name (not so under Windows).
  const testing::TempDir dir;
  const NameRules folders = kBuiltForWindows ? NameRules::Windows : NameRules::Plain;
  EXPECT_EQ(DecideNameRules(NameRules::FolderDecides, dir.path()), folders);
  // A folder not made yet is judged by the one it would be made in.
  EXPECT_EQ(DecideNameRules(NameRules::FolderDecides, dir.path() / "not" / "yet"), folders);
  EXPECT_EQ(DecideNameRules(NameRules::Windows, dir.path()), NameRules::Windows);
  EXPECT_EQ(DecideNameRules(NameRules::Plain, dir.path()), NameRules::Plain);
}

}  // namespace
}  // namespace ombrik
