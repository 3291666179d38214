/*
 * Checks the podcast feed written beside downloaded files. PercentEncodeName escapes every byte
 * outside the unreserved set, and WriteFeed's feed.xml lists only the tracks whose files are in
 * the folder, newest first, with each file's size and type and each title as a podcast reader sees
 * them. The reader comes from feed_reader.h: feedparser and xmllint on Linux, pugixml in process
 * on Windows.
 */
#include "sync/feed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "album_service/wav_tone.h"
#include "download/windows_names.h"
#include "feed_reader.h"
#include "platform/utf8_path.h"
#include "temp_dir.h"

namespace ombrik {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(Feed, PercentEncodesEveryByteButTheUnreserved) {
  EXPECT_EQ(PercentEncodeName("AZaz09-._~"), "AZaz09-._~");
  // Each UTF-8 byte is escaped on its own, so 第 (three bytes) becomes %E7%AC%AC; the space becomes
  // %20.
  EXPECT_EQ(PercentEncodeName("001 第1首.wav"), "001%20%E7%AC%AC1%E9%A6%96.wav");
  // The slash, percent sign and other reserved characters are escaped too, so a name can neither
  // turn into a path nor into a second escape.
  EXPECT_EQ(PercentEncodeName("a/b?c#d%e+f&g'h"), "a%2Fb%3Fc%23d%25e%2Bf%26g%27h");
}

TEST(Feed, APodcastReaderSeesTheFilesStillInTheFolder) {
  TempDir dir;
  // The second title's name as the download gives it: Windows' rule puts "<" and ">" in their
  // full-width forms, and on Windows that rule always holds.
  const std::string second = kBuiltForWindows ? "002 ＜b＞&amp;.wav" : "002 <b>&amp;.wav";
  const std::string wav = albumservice::MakeWavTone({440.0});
  WriteFile(dir.path() / Utf8Path("001 第1首.wav"), wav);
  // Four bytes more than the tone, so the feed's length has to come from the file on disk: item 1
  // expects wav.size() + 4.
  WriteFile(dir.path() / Utf8Path(second), wav + "tail");
  // A file of 100 bytes whose extension the feed gives as application/octet-stream.
  WriteFile(dir.path() / "003 unknown.bin", std::string(100, '\x01'));
  // Tracks 3 and 2 share one time and are expected as 3 then 2; track 4's file is never written,
  // so it must be left out.
  std::vector<FetchedTrack> tracks{
      // Given out of order: the feed puts the newest first.
      {"1000005", "/audio/1000005/1.wav", "https://h/audio/1000005/1.wav", "第1首", "001 第1首.wav", 1, 1'700'000'000,
       1},
      {"1000005", "/audio/1000005/3.wav", "https://h/3.wav", "三\x01 bytes", "003 unknown.bin", 1, 1'700'000'100, 3},
      {"1000005", "/audio/1000005/2.wav", "https://h/2.wav", "<b>&amp; \"two\"", second, 1, 1'700'000'100, 2},
      {"1000005", "/audio/1000005/4.wav", "https://h/4.wav", "moved away", "004 gone.wav", 1, 1'700'000'200, 4},
  };
  // Names a state may hold that lead out of the folder (here, back into it): no file of the
  // folder. Windows takes either slash.
  const std::string folderName = PathUtf8(dir.path().filename());
  // Both names lead back to an existing file, yet neither may be listed: the feed still holds only
  // three items.
  for (const char* slash : {"/", "\\"}) {
    tracks.push_back({"1000005", "/audio/1000005/1.wav", "https://h/1.wav", "outside",
                      std::string{".."} + slash + folderName + slash + "001 第1首.wav", 1, 1'700'000'300, 1});
  }
  const FeedChannel channel{"1000005", "春江花月夜", "http://nas.local:8080/有声书/", "李四"};
  // An empty string means the feed was written.
  ASSERT_EQ(WriteFeed(dir.path(), channel, tracks), "");

  const std::filesystem::path feed = dir.path() / "feed.xml";
  EXPECT_EQ(testing::XmlComplaints(feed), "");
  const testing::ReadFeed read = testing::ReadPodcastFeed(feed);
  ASSERT_EQ(read.exitCode, 0) << read.log;
  EXPECT_EQ(read.bozo, "0") << read.log;
  EXPECT_EQ(read.title, "春江花月夜");
  // Three items: the fourth track's file is missing and the two names with ".." are refused.
  ASSERT_EQ(read.items.size(), 3u) << read.log;
  const std::string base = "http://nas.local:8080/有声书/";
  EXPECT_EQ(read.items[0].guid, "1000005:/audio/1000005/3.wav");
  EXPECT_EQ(read.items[0].url, base + "003%20unknown.bin");
  EXPECT_EQ(read.items[0].length, "100");
  EXPECT_EQ(read.items[0].type, "application/octet-stream");
  // The 0x01 byte cannot stand in XML and is read back as U+FFFD (bytes EF BF BD), while the feed
  // stays well-formed (bozo "0").
  EXPECT_EQ(read.items[0].title, "三\xEF\xBF\xBD bytes");
  EXPECT_EQ(read.items[1].guid, "1000005:/audio/1000005/2.wav");
  // On Windows the name holds full-width brackets, whose UTF-8 bytes are escaped; elsewhere the
  // ASCII ones become %3C and %3E. The "&amp;" in the name is plain text, escaped as %26amp%3B.
  EXPECT_EQ(read.items[1].url,
            base + (kBuiltForWindows ? "002%20%EF%BC%9Cb%EF%BC%9E%26amp%3B.wav" : "002%20%3Cb%3E%26amp%3B.wav"));
  EXPECT_EQ(read.items[1].length, std::to_string(wav.size() + 4));
  EXPECT_EQ(read.items[1].type, "audio/wav");
  // Markup, an entity-like text and quotes in a title come back unchanged after XML escaping.
  EXPECT_EQ(read.items[1].title, "<b>&amp; \"two\"");
  EXPECT_EQ(read.items[2].url, base + "001%20%E7%AC%AC1%E9%A6%96.wav");
  EXPECT_EQ(read.items[2].length, std::to_string(wav.size()));

  const std::string xml = ReadFile(feed);
  // Track 1's time, 1'700'000'000, is written as an RFC 822 date with a +0000 zone.
  EXPECT_NE(xml.find("<pubDate>Tue, 14 Nov 2023 22:13:20 +0000</pubDate>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<itunes:episode>3</itunes:episode>"), std::string::npos);
  EXPECT_NE(xml.find("<language>zh-cn</language>"), std::string::npos);
  EXPECT_NE(xml.find("<itunes:author>李四</itunes:author>"), std::string::npos);
  // feed.xml and the three files, beside the readers' logs (Linux): no temporary left.
  std::vector<std::string> left;
  // The readers' logs are left out because on Linux they are written beside the feed, as its path
  // plus a suffix.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = PathUtf8(entry.path().filename());
    if (!name.ends_with(".feedparser") && !name.ends_with(".xmllint")) left.push_back(name);
  }
  std::sort(left.begin(), left.end());
  // Nothing else in the folder: writing feed.xml left no temporary file.
  EXPECT_EQ(left, (std::vector<std::string>{"001 第1首.wav", second, "003 unknown.bin", "feed.xml"}));
}

}  // namespace
}  // namespace ombrik
