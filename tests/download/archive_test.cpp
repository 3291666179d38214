/*
 * Tests the archive that records fetched tracks, each as one "ombrik <album id> <path>" line keyed
 * by the album id and the path of its play address, with scheme, host, port, query and fragment
 * left out. A later Open reads the lines back; damaged lines are skipped and reported by their
 * 1-based line number, and the rest still count. Add escapes whatever a line cannot hold as it
 * stands, and refuses keys it cannot record at all. While one archive is open it holds a lock that
 * a second Open and other processes can see.
 */
#include "download/archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/utf8_path.h"
#include "temp_dir.h"

namespace ombrik {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Opens the archive of a run; the test fails when it does not open.
DownloadArchive OpenRun(const std::string& file) {
  ArchiveOpenResult opened = DownloadArchive::Open(Utf8Path(file));
  EXPECT_FALSE(opened.failure.failed()) << static_cast<int>(opened.failure.error);
  // The EXPECT above only records the failure; throwing ends the test, since there is no archive
  // to hand back.
  if (!opened.archive) throw std::runtime_error("archive did not open");
  return std::move(*opened.archive);
}

// Whether another process may take the archive's lock: 1 when it is held, 0 when it was free,
// through the program's own lock in a process of its own, and on Linux through the system's
// flock program too (exit status 1 when the lock is taken), which knows nothing of ours.
std::vector<int> LockSeenFromAnotherProcess(const TempDir& dir, const std::string& file) {
  // Each entry is a process's exit status, and each process writes its output to its own log file
  // in the folder.
  std::vector<int> seen{testing::Run({OMBRIK_TRY_LOCK, file}, dir / "try_lock.log")};
#ifndef _WIN32
  seen.push_back(testing::Run({"flock", "--nonblock", file, "true"}, dir / "flock.log"));
#endif
  return seen;
}

TEST(DownloadArchive, KnowsATrackByAlbumAndPathInLaterRuns) {
  TempDir dir;
  const std::string file = dir / "archive.txt";
  {
    DownloadArchive run = OpenRun(file);
    EXPECT_FALSE(run.Contains("7", "https://m.example/a/1.m4a?sign=1"));
    EXPECT_FALSE(run.Add("7", "https://m.example/a/1.m4a?sign=1").failed());
    // The same track from another mirror with another signature: recorded once.
    EXPECT_FALSE(run.Add("7", "http://cdn.example:8080/a/1.m4a?sign=2").failed());
    EXPECT_TRUE(run.Contains("7", "/a/1.m4a"));
  }
  // Both Adds reduce to the path "/a/1.m4a", so the file holds a single line.
  EXPECT_EQ(ReadFile(file), "ombrik 7 /a/1.m4a\n");

  const DownloadArchive next = OpenRun(file);
  EXPECT_TRUE(next.warnings().empty());
  const struct {
    const char* albumId;
    const char* playAddress;
    bool known;
  } cases[] = {
      {"7", "https://m.example/a/1.m4a", true},
      {"7", "http://cdn.example:8080/a/1.m4a?t=9#x", true},
      {"7", "/a/1.m4a", true},
      {"7", "/a/1.m4a?t=1", true},
      {"7", "//cdn.example/a/1.m4a#x", true},
      {"7", "/a/2.m4a", false},
      {"7", "/A/1.m4a", false},
      {"7", "/a/1.m4a/", false},
      {"7", "https://m.example/b/a/1.m4a", false},
      {"7", "a/1.m4a", false},  // a bare path is taken as it stands
      {"8", "/a/1.m4a", false},
      {"77", "/a/1.m4a", false},
      {"", "/a/1.m4a", false},
  };
  // A path matches exactly: case, a trailing slash and a longer prefix all count. An album id must
  // be equal as a whole, so "77" and "" do not match "7".
  for (const auto& c : cases)
    EXPECT_EQ(next.Contains(c.albumId, c.playAddress), c.known) << c.albumId << " " << c.playAddress;
}

TEST(DownloadArchive, AnyAlbumIdAndPathSurviveTheLineFormat) {
  TempDir dir;
  const std::string file = dir / "archive.txt";
  const std::pair<std::string, std::string> keys[] = {
      {"7", "/音频/第 1 集.m4a"},
      {"7", "/a\tb\nombrik 8 /c\r"},  // no path can add a line of its own
      {"7", "/a\\x20b"},              // the escape's own text, unlike "/a b"
      {"7", "/a b"},
      {"7", "/a\\"},
      {"7", std::string("/a\0b", 4)},
      {"7", "/bad\xff\xc3utf8"},  // kept as given, though no UTF-8
      {"album 7", "/a"},
      {"7\x7f", "/a"},
      {"ombrik", "ombrik"},
  };
  {
    DownloadArchive run = OpenRun(file);
    for (const auto& [albumId, path] : keys) EXPECT_FALSE(run.Add(albumId, path).failed()) << path;
  }
  const std::string text = ReadFile(file);
  // One line end per key shows that the tab, newline and CR inside a path were escaped, not
  // written out.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::ssize(keys));

  const DownloadArchive next = OpenRun(file);
  EXPECT_TRUE(next.warnings().empty());
  EXPECT_EQ(next.size(), std::size(keys));
  for (const auto& [albumId, path] : keys) EXPECT_TRUE(next.Contains(albumId, path)) << path;
  // The text "ombrik 8 /c" inside a recorded path is never read back as a record of its own.
  EXPECT_FALSE(next.Contains("8", "/c"));
  EXPECT_FALSE(next.Contains("7", "/a\\x7fb"));
  // Album 7 has "/a\\" and "/a b" recorded but not "/a"; "/a" is recorded only under the album id
  // "album 7".
  EXPECT_FALSE(next.Contains("7", "/a"));
}

TEST(DownloadArchive, SkipsDamagedLinesWithTheirNumberAndKeepsTheRest) {
  // With this length, "ombrik 1 /" plus longPath is exactly kMaxArchiveLineBytes. The line with
  // one more "y" is TooLong, while the good line below is kept.
  const std::string longPath(kMaxArchiveLineBytes - std::string("ombrik 1 /").size(), 'x');
  const struct {
    std::string line;
    ArchiveDamage damage;
  } damaged[] = {
      {"", ArchiveDamage::EmptyLine},
      {"ombrik 1", ArchiveDamage::NotARecord},
      {"ombrik 1 /a /b", ArchiveDamage::NotARecord},
      {"ombrik  /a", ArchiveDamage::NotARecord},
      {"ombrik 1 ", ArchiveDamage::NotARecord},
      {"other 1 /a", ArchiveDamage::NotARecord},
      {"ombrik 1 /a\\q", ArchiveDamage::BadEscape},
      {"ombrik 1 /a\\x4", ArchiveDamage::BadEscape},
      {"ombrik 1 /a\\", ArchiveDamage::BadEscape},
      {"ombrik 1 /a\xff", ArchiveDamage::NotUtf8},
      {"ombrik 1 /a\xe9\x9f", ArchiveDamage::NotUtf8},
      {"ombrik 1\t/a", ArchiveDamage::ControlCharacter},
      {"ombrik 1 /a\x01", ArchiveDamage::ControlCharacter},
      {"ombrik 1 /" + longPath + "y", ArchiveDamage::TooLong},
      {std::string(3 * kMaxArchiveLineBytes, 'z'), ArchiveDamage::TooLong},
  };
  TempDir dir;
  const std::string file = dir / "archive.txt";
  // Good lines around the damaged ones, one of the longest length, one with a CR LF line end.
  std::string text = "ombrik 1 /first\n";
  for (const auto& d : damaged) text += d.line + "\n";
  // The line ends with "/torn" and no newline, as an interrupted write would leave it; it is
  // reported Unterminated and not loaded.
  text += "ombrik 1 /" + longPath + "\nombrik 1 /crlf\r\nombrik 1 /torn";
  WriteFile(file, text);

  const DownloadArchive run = OpenRun(file);
  std::vector<std::pair<std::size_t, ArchiveDamage>> expected;
  for (std::size_t i = 0; i < std::size(damaged); ++i) expected.emplace_back(i + 2, damaged[i].damage);
  expected.emplace_back(std::size(damaged) + 4, ArchiveDamage::Unterminated);
  std::vector<std::pair<std::size_t, ArchiveDamage>> found;
  for (const ArchiveWarning& w : run.warnings()) found.emplace_back(w.line, w.damage);
  EXPECT_EQ(found, expected);
  EXPECT_EQ(run.damagedLines(), expected.size());
  // The three records are "/first", the longest path and "/crlf". The 3 × kMaxArchiveLineBytes
  // line is reported once, as a single line.
  EXPECT_EQ(run.size(), 3u);
  EXPECT_TRUE(run.Contains("1", "/first"));
  EXPECT_TRUE(run.Contains("1", "/" + longPath));
  EXPECT_TRUE(run.Contains("1", "/crlf"));
  EXPECT_FALSE(run.Contains("1", "/torn"));
}

TEST(DownloadArchive, ALineCutShortDoesNotSwallowTheNextOne) {
  TempDir dir;
  const std::string file = dir / "archive.txt";
  WriteFile(file, "ombrik 1 /a\nombrik 2 /b\\x4");
  {
    DownloadArchive run = OpenRun(file);
    ASSERT_EQ(run.warnings().size(), 1u);
    EXPECT_EQ(run.warnings()[0].damage, ArchiveDamage::Unterminated);
    EXPECT_FALSE(run.Add("3", "/c").failed());
  }
  // Add ends the torn line before it writes its own record, so the new record starts on a line of
  // its own.
  EXPECT_EQ(ReadFile(file), "ombrik 1 /a\nombrik 2 /b\\x4\nombrik 3 /c\n");
  const DownloadArchive next = OpenRun(file);
  ASSERT_EQ(next.warnings().size(), 1u);
  // Now that it has a line end, the torn line is judged by its content: "\\x4" is a cut-off
  // escape.
  EXPECT_EQ(next.warnings()[0].line, 2u);
  EXPECT_EQ(next.warnings()[0].damage, ArchiveDamage::BadEscape);
  EXPECT_TRUE(next.Contains("1", "/a"));
  EXPECT_TRUE(next.Contains("3", "/c"));
}

TEST(DownloadArchive, OneRunAtATime) {
  TempDir dir;
  // A non-ASCII file name, so the lock is taken through a UTF-8 path.
  const std::string file = dir / "下载记录 😀.txt";
  std::optional<DownloadArchive> first = OpenRun(file);

  const ArchiveOpenResult second = DownloadArchive::Open(Utf8Path(file));
  EXPECT_FALSE(second.archive);
  EXPECT_EQ(second.failure.error, ArchiveError::Locked);
  // Another process sees the lock too.
  for (const int held : LockSeenFromAnotherProcess(dir, file)) EXPECT_EQ(held, 1) << ReadFile(dir / "try_lock.log");

  // Destroying the open archive releases its lock.
  first.reset();
  for (const int held : LockSeenFromAnotherProcess(dir, file)) EXPECT_EQ(held, 0) << ReadFile(dir / "try_lock.log");
  EXPECT_FALSE(DownloadArchive::Open(Utf8Path(file)).failure.failed());
}

TEST(DownloadArchive, OpenFailsOnAMissingFolderOrAFolder) {
  TempDir dir;
  EXPECT_EQ(DownloadArchive::Open(dir.path() / "missing/archive.txt").failure.error, ArchiveError::NoSuchFolder);
  // Open creates no folder that is missing.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
  // A directory given as the archive fails with NotAFile.
  EXPECT_EQ(DownloadArchive::Open(dir.path()).failure.error, ArchiveError::NotAFile);
}

TEST(DownloadArchive, RefusesKeysItCannotRecord) {
  TempDir dir;
  DownloadArchive run = OpenRun(dir / "archive.txt");
  EXPECT_EQ(run.Add("", "/a").error, ArchiveError::BadKey);
  // "?t=1" has a query but no path, so there is no key to record.
  EXPECT_EQ(run.Add("1", "?t=1").error, ArchiveError::BadKey);
  EXPECT_EQ(run.Add("1", "/" + std::string(kMaxArchiveLineBytes, 'x')).error, ArchiveError::BadKey);
  EXPECT_EQ(run.size(), 0u);
  // A refused key writes nothing; the file Open made stays empty.
  EXPECT_EQ(ReadFile(dir / "archive.txt"), "");
}

}  // namespace
}  // namespace ombrik
