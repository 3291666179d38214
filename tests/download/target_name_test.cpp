#include "download/target_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "download/windows_names.h"
#include "temp_dir.h"

namespace ombrik {
namespace {

using testing::TempDir;
using testing::WriteFile;

TEST(SanitizeFileName, RemovesSpacesTheElevenCharactersAndWhatIsNoText) {
  const std::pair<std::string, std::string> cases[] = {
      {"A: B/C?", "ABC"},
      {"Track 1.2 (live)", "Track12(live)"},
      {"say \"hi\"", "say\"hi\""},  // double quotes stay
      {"it's", "its"},
      {" '/\\*|<>.:%? ", ""},
      {"a\tb\r\nc", "a\tb\r\nc"},                      // control characters are no business of names
      {"第01集\u3000春江花月夜", "第01集春江花月夜"},  // the full-width space
      {"../../etc/passwd", "etcpasswd"},
      {"😀 한국어 e\u0301 𠀀", "😀한국어e\u0301𠀀"},  // beyond code page 936: kept as they are
      {"a／b", "a／b"},                             // a full-width solidus is no separator
      {"a\uFFFDb", "ab"},                           // bytes the service sent that were no text
      {"ab\xE6\x98", "ab"},                         // a character cut short
      {"\xC0\xAF_x", "_x"},                         // an overlong '/' is no character at all
      {"\xE6\x98/\xA5.x", "x"},                     // a slash after a cut-short character still goes
      {"\x80/x\xFF", "x"},
  };
  for (const auto& [title, expected] : cases) EXPECT_EQ(SanitizeFileName(title), expected) << title;
}

TEST(PlayPathExtension, TheLastDotPieceOfTheLastSlashPiece) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://h.example/abc/track.m4a", "m4a"},
      {"track.mp3", "mp3"},
      {"/stream/abcdef", "abcdef"},  // no dot: the whole last piece
      {"x.m4a?k=v", "m4a?k=v"},      // a query stays
      {"https://h.example/a.b/c", "c"},
      {"https://h.example/a/b.wav/", "wav"},  // a trailing slash names no piece
      {"https://h.example/曲目.音频", "音频"},
      {"", std::nullopt},
      {"///", std::nullopt},
      {"https://h.example/...", std::nullopt},  // only dots: the track names no file
  };
  for (const auto& [playPath, expected] : cases) EXPECT_EQ(PlayPathExtension(playPath), expected) << playPath;
  EXPECT_EQ(FileNameBytes("/music/曲目.wav"), 10u);  // UTF-8 bytes of the last component
  EXPECT_EQ(FileNameBytes("a.wav"), 5u);
}

TEST(ChooseTarget, WhatAnExistingFileOrABusyNameMeansInEachMode) {
  TempDir dir;
  const auto at = [&dir](const std::string& name) { return std::filesystem::path(dir / name); };
  for (const char* name : {"a.m4a", "a(1).m4a", "b.tar.gz", "noext", ".hidden", "ro.wav"}) WriteFile(dir / name, "x");
  std::filesystem::create_directory(at("d.wav"));
  std::filesystem::create_directory(at("mu.sic"));
  WriteFile(dir / "mu.sic/n", "x");
  // A user of Windows may not make symbolic links; the rows about one are this system's.
  const bool links = !kBuiltForWindows;
  if (links) std::filesystem::create_symlink("a.m4a", at("link.m4a"));
  std::filesystem::permissions(at("ro.wav"), std::filesystem::perms::owner_read);
  const std::string longest(250, 'x');  // with ".part": the 255 bytes a name may take
  WriteFile(dir / (longest.substr(0, 246) + ".wav"), "x");

  using M = ExistingFileMode;
  const BusyTargets busy = {at("busy.m4a"), at("a(2).m4a")};
  const struct {
    std::string name;
    ExistingFileMode mode;
    Target::Action action;
    std::string chosen;  // the name chosen
    FailureCause cause;
  } cases[] = {
      {"new.m4a", M::ReplaceExisting, Target::Fetch, "new.m4a", FailureCause::None},
      {"a.m4a", M::ReplaceExisting, Target::Fetch, "a.m4a", FailureCause::None},
      {"link.m4a", M::ReplaceExisting, Target::Fetch, "link.m4a", FailureCause::None},  // the link, not its file
      {"d.wav", M::ReplaceExisting, Target::Fail, "d.wav", FailureCause::Other},        // a folder in the way
      {"ro.wav", M::ReplaceExisting, Target::Fail, "ro.wav", FailureCause::Permission},
      {"busy.m4a", M::ReplaceExisting, Target::Fail, "busy.m4a", FailureCause::InUse},
      {"a.m4a", M::NumberedName, Target::Fetch, "a(3).m4a", FailureCause::None},  // (1) exists, (2) is busy
      {"busy.m4a", M::NumberedName, Target::Fetch, "busy(1).m4a", FailureCause::None},
      {"b.tar.gz", M::NumberedName, Target::Fetch, "b.tar(1).gz", FailureCause::None},
      {"noext", M::NumberedName, Target::Fetch, "noext(1)", FailureCause::None},
      {".hidden", M::NumberedName, Target::Fetch, "(1).hidden", FailureCause::None},
      {"d.wav", M::NumberedName, Target::Fetch, "d(1).wav", FailureCause::None},
      {"a.m4a", M::KeepExisting, Target::Keep, "a.m4a", FailureCause::None},
      {"new.m4a", M::KeepExisting, Target::Fetch, "new.m4a", FailureCause::None},
      {"busy.m4a", M::KeepExisting, Target::Fail, "busy.m4a", FailureCause::InUse},  // nothing there to keep yet
      {longest, M::ReplaceExisting, Target::Fetch, longest, FailureCause::None},
      {longest + "y", M::ReplaceExisting, Target::Fail, longest + "y", FailureCause::NameTooLong},
      // A numbered name needs four bytes more than the plain one.
      {longest.substr(0, 246) + ".wav", M::NumberedName, Target::Fail, longest.substr(0, 246) + "(1).wav",
       FailureCause::NameTooLong},
  };
  for (const auto& c : cases) {
    if (!links && c.name == "link.m4a") continue;
    SCOPED_TRACE(c.name.substr(0, 20) + " mode " + std::to_string(static_cast<int>(c.mode)));
    const Target t = ChooseTarget(at(c.name), c.mode, busy);
    EXPECT_EQ(t.action, c.action);
    EXPECT_EQ(t.path, at(c.chosen));
    EXPECT_EQ(t.failure.cause, c.cause);
  }
  // Under Windows' rule for names a busy name is busy in any case; elsewhere only as written.
  const BusyTargets folded({at("Busy.m4a")}, /*ignoreCase=*/true);
  EXPECT_EQ(ChooseTarget(at("busy.M4A"), M::NumberedName, folded).path, at("busy(1).M4A"));
  EXPECT_EQ(ChooseTarget(at("BUSY.m4a"), M::ReplaceExisting, folded).failure.cause, FailureCause::InUse);
  EXPECT_EQ(ChooseTarget(at("BUSY.m4a"), M::ReplaceExisting, BusyTargets{at("Busy.m4a")}).action, Target::Fetch);
  // A folder whose name has a dot keeps it: "(k)" goes into the file's own name.
  EXPECT_EQ(ChooseTarget(at("mu.sic/n"), M::NumberedName, {}).path, at("mu.sic/n(1)"));

  // All of "(1)" to "(99)" taken: the track fails and nothing is overwritten.
  for (int k = 1; k <= 99; ++k) WriteFile(dir / ("f(" + std::to_string(k) + ").wav"), "taken");
  WriteFile(dir / "f.wav", "taken");
  EXPECT_EQ(ChooseTarget(at("f.wav"), M::NumberedName, {}).failure.cause, FailureCause::NoFreeName);
  EXPECT_EQ(PathExists(at("link.m4a")), links);
  EXPECT_FALSE(PathExists(at("none")));
  EXPECT_FALSE(PathExists({}));
}

}  // namespace
}  // namespace ombrik
