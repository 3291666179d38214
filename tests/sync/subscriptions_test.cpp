/*
 * Tests the subscriptions file. SaveSubscriptions writes TOML that LoadSubscriptions reads back
 * field by field and that saves again to the same text, and FindSubscription finds an entry by the
 * album id in any link. A damaged or unreadable file gives an error naming the file, line and
 * column, with no subscriptions and the file left as it was. ExpectSame compares two entries,
 * looking through each optional setting to its text and, for items, to its parsed ranges.
 */
#include "sync/subscriptions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "download/windows_names.h"
#include "platform/utf8_path.h"
#include "temp_dir.h"

namespace ombrik {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// An absolute folder as this system writes one: Windows' needs a drive.
std::string Absolute(const std::string& rootedPath) { return (kBuiltForWindows ? "C:" : "") + rootedPath; }

// Optional settings must be present in both or absent in both; the ASSERT returns from this helper
// before an absent one is dereferenced.
void ExpectSame(const Subscription& a, const Subscription& b) {
  EXPECT_EQ(a.albumId, b.albumId);
  EXPECT_EQ(a.link, b.link);
  EXPECT_EQ(a.folder, b.folder);
  ASSERT_EQ(a.filename.has_value(), b.filename.has_value());
  if (a.filename) {
    EXPECT_EQ(a.filename->text, b.filename->text);
  }
  EXPECT_EQ(a.windowsFilenames, b.windowsFilenames);
  EXPECT_EQ(a.embedMetadata, b.embedMetadata);
  EXPECT_EQ(a.album, b.album);
  EXPECT_EQ(a.artist, b.artist);
  ASSERT_EQ(a.items.has_value(), b.items.has_value());
  if (a.items) {
    EXPECT_EQ(a.items->text, b.items->text);
    EXPECT_EQ(a.items->value.ranges, b.items->value.ranges);
  }
  ASSERT_EQ(a.feedUrl.has_value(), b.feedUrl.has_value());
  if (a.feedUrl) {
    EXPECT_EQ(a.feedUrl->text(), b.feedUrl->text());
  }
}

TEST(Subscriptions, SavedFileReadsBackWithChineseAsItIs) {
  TempDir dir;
  const std::filesystem::path file = dir.path() / "config" / "ombrik" / "subscriptions.toml";
  Subscription full{"3921767",
                    "https://www.ombrik-demo.example/album/3921767",
                    Utf8Path(Absolute("/home/li/有声书/春江")),
                    ParseFilenameSetting("{index:03} {title}.{ext}"),
                    true,
                    "春江花月夜",
                    "李四 \"老李\"",
                    ParseItemsSetting("1-20,30-"),
                    FeedUrl::Parse("http://nas.local/春江"),
                    true};
  // The three parsers must have accepted their text, or the round trip below would compare empty
  // settings.
  ASSERT_TRUE(full.filename && full.items && full.feedUrl);
  Subscription plain;
  plain.albumId = "1000005";
  plain.link = "1000005";
  // The backslash must survive TOML escaping and come back as part of the folder.
  plain.folder = Utf8Path(Absolute("/srv/a\\b"));
  const std::vector<Subscription> saved{full, plain};

  // The file's parent folders config/ombrik do not exist yet.
  ASSERT_EQ(SaveSubscriptions(file, saved), "");  // creates its folders
  const std::string text = ReadFile(file);
  EXPECT_NE(text.find("春江花月夜"), std::string::npos) << text;
  EXPECT_EQ(text.find("\\u"), std::string::npos) << text;
  // find equals rfind only when the key occurs at most once, here in the full entry alone; an
  // unset flag is not written.
  EXPECT_EQ(text.find("embed_metadata"), text.rfind("embed_metadata")) << "only where it is set";
  EXPECT_NE(text.find("\nwindows_filenames = true\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("windows_filenames"), text.rfind("windows_filenames")) << "only where it is set";
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"config"});
  // A single entry in the file's folder means the save left no temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1) << "no temporary left";

  const SubscriptionsLoad load = LoadSubscriptions(file);
  ASSERT_FALSE(load.error) << load.error->message;
  ASSERT_EQ(load.subscriptions.size(), 2u);
  // Saved again, the file's text is the same.
  ASSERT_EQ(SaveSubscriptions(file, load.subscriptions), "");
  // Byte-identical text proves the load kept every field the save writes.
  EXPECT_EQ(ReadFile(file), text);
  ExpectSame(load.subscriptions[0], full);
  ExpectSame(load.subscriptions[1], plain);

  // Another host, a mobile prefix and a query still match plain, whose link is the bare id
  // 1000005.
  EXPECT_EQ(FindSubscription(load.subscriptions, "https://m.elsewhere.example/album/1000005?from=share"),
            &load.subscriptions[1]);
  EXPECT_EQ(FindSubscription(load.subscriptions, full.link), &load.subscriptions[0]);
  // "1000" begins an id but is not one, so nothing matches.
  EXPECT_EQ(FindSubscription(load.subscriptions, "1000"), nullptr);

  // A missing file holds nothing; a subscription that would not load again is not saved.
  EXPECT_TRUE(LoadSubscriptions(dir.path() / "none.toml").subscriptions.empty());
  // A missing file is no error.
  EXPECT_FALSE(LoadSubscriptions(dir.path() / "none.toml").error);
  Subscription relative = plain;
  relative.folder = Utf8Path("有声书");
  // A relative folder would not load, so the whole save is refused.
  EXPECT_NE(SaveSubscriptions(file, std::vector{full, relative}), "");
  // The same album twice is refused as well.
  EXPECT_NE(SaveSubscriptions(file, std::vector{full, full}), "");
  // The refused saves left the earlier file untouched.
  EXPECT_EQ(ReadFile(file), text);
}

TEST(Subscriptions, DamagedFileNamesTheLineAndStaysAsItIs) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t line;
    const char* message;
  };
  // Builds an absolute folder line for this system, so each case holds only its intended defect.
  const auto folder = [](const std::string& rooted) { return "folder = \"" + Absolute(rooted) + "\"\n"; };
  const std::string good = "[[album]]\nlink = \"https://h.example/album/1000005\"\n" + folder("/a");
  std::vector<Case> cases{
      {"bad TOML", good + "\n[[album]]\nlink = \"https://h.example/album/2\n" + folder("/b"), 6, ""},
      {"no link", good + "\n[[album]]\n" + folder("/b"), 5, "no link"},
      {"no folder", good + "\n\n[[album]]\nlink = \"2000001\"\nitems = \"1-3\"\n", 6, "no folder"},
      {"relative folder", good + "[[album]]\nlink = \"2\"\nfolder = \"有声书/春江\"\n", 6,
       "absolute path (\"~\" is not expanded): 有声书/春江"},
      {"bad format", good + "[[album]]\nlink = \"2\"\n" + folder("/b") + "filename = \"{index:03 {title}\"\n", 7,
       "filename"},
      {"bad items", good + "[[album]]\nlink = \"2\"\n" + folder("/b") + "items = \"1-x\"\n", 7, "item"},
      {"bad feed", good + "[[album]]\nlink = \"2\"\n" + folder("/b") + "feed_url = \"ftp://nas/a\"\n", 7, "feed_url"},
      {"no album id", good + "[[album]]\nlink = \"//\"\n" + folder("/b"), 5, "no album"},
      {"album twice", good + "\n[[album]]\nlink = \"https://m.h.example/album/1000005?x=1\"\n" + folder("/b"), 5,
       "already subscribed on line 1"},
      {"unknown key", good + "feedurl = \"http://nas/a\"\n", 4, "unknown key 'feedurl'"},
      {"wrong type", good + "embed_metadata = \"yes\"\n", 4, "true or false"},
      {"wrong type for Windows' names", good + "windows_filenames = 1\n", 4, "windows_filenames must be true or false"},
      {"tags without embedding", good + "artist = \"李四\"\n", 4, "embed_metadata"},
      {"feed with a query", good + "feed_url = \"http://nas/a?x=1\"\n", 4, "feed_url must not have a query"},
      {"not a table", "album = \"1000005\"\n", 1, "[[album]]"},
  };
  // On Windows a folder without a drive is relative to the current one.
  if (kBuiltForWindows)
    cases.push_back({"no drive", good + "[[album]]\nlink = \"2\"\nfolder = \"/b\"\n", 6, "absolute"});
  TempDir dir;
  const std::string file = dir / "subscriptions.toml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(file, c.text);
    const SubscriptionsLoad load = LoadSubscriptions(file);
    // Every case must fail to load.
    ASSERT_TRUE(load.error);
    EXPECT_EQ(load.error->file, file);
    EXPECT_EQ(load.error->line, c.line) << load.error->message;
    // Columns count from 1.
    EXPECT_GE(load.error->column, 1u);
    EXPECT_NE(load.error->message.find(c.message), std::string::npos) << load.error->message;
    EXPECT_TRUE(load.subscriptions.empty());
    // Loading never rewrites the damaged file.
    EXPECT_EQ(ReadFile(file), c.text);
  }

  // A file that cannot be read says so without a line.
  std::filesystem::create_directory(dir.path() / "folder.toml");
  // A folder in place of the file cannot be read as one.
  const SubscriptionsLoad unreadable = LoadSubscriptions(dir.path() / "folder.toml");
  ASSERT_TRUE(unreadable.error);
  EXPECT_EQ(unreadable.error->line, 0u);
}

}  // namespace
}  // namespace ombrik
