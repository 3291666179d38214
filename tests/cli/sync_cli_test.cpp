// subscribe, subscriptions, sync and unsubscribe as a listener and a timer run them: the built
// program against the loopback album service, with its configuration and state in temporary
// XDG folders.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "album_service/album_service.h"
#include "cli_child.h"
#include "temp_dir.h"

namespace ombrik {
namespace {

namespace fs = std::filesystem;
namespace svc = albumservice;
using namespace std::chrono_literals;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

class SyncCli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    svc::ServiceOptions options;
    // Long enough that two syncs started together overlap on every file.
    options.fileDelay = 30ms;
    service_ = new svc::AlbumService(options);
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    service_->ClearRequests();
    WriteFile(dir_ / "ca.pem", service_->CertificatePem());
  }
  void TearDown() override { service_->ResetAlbumSize("1000005"); }

  std::map<std::string, std::string> Environment() const {
    return {{"HOME", dir_ / "home"},
            {"XDG_CONFIG_HOME", dir_ / "config"},
            {"XDG_STATE_HOME", dir_ / "state"},
            {"OMBRIK_API_ORIGIN", service_->Origin()},
            {"OMBRIK_CA_FILE", dir_ / "ca.pem"}};
  }
  Result Run(const std::vector<std::string>& args) { return Child(args, dir_.path().string(), Environment()).Wait(); }
  std::string Folder(const std::string& name) const { return dir_ / name; }
  std::string SubscriptionsFile() const { return dir_ / "config/ombrik/subscriptions.toml"; }

  // The file requests the service saw, each "album/n.wav".
  static std::vector<std::string> FileRequests() {
    std::vector<std::string> files;
    for (const auto& r : service_->Requests()) {
      if (r.target.starts_with("/audio/") || r.target.starts_with("/fault/")) {
        const std::size_t slash = r.target.rfind('/');
        files.push_back(r.target.substr(r.target.rfind('/', slash - 1) + 1));
      }
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  static svc::AlbumService* service_;
  TempDir dir_;
};
svc::AlbumService* SyncCli::service_ = nullptr;

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Three albums followed: one grows between syncs, one has a track that fails, one the service
// does not know. The others sync all the same; each sync fetches only what is new.
TEST_F(SyncCli, KeepsFollowedAlbumsUpToDate) {
  service_->SetAlbumSize("1000005", 2);
  ASSERT_EQ(Run({"subscribe", "https://www.ombrik-demo.example/album/1000005?from=share", "-o", "growing"}).status, 0);
  ASSERT_EQ(Run({"subscribe", "6000024", "-o", "broken", "--filename", "{index:02} {title}.{ext}"}).status, 0);
  ASSERT_EQ(Run({"subscribe", "9999999", "-o", "gone"}).status, 0);

  // Again into the same folder changes nothing; into another is refused, naming the folder.
  const std::string before = ReadFile(SubscriptionsFile());
  const Result same = Run({"subscribe", "1000005", "-o", Folder("growing")});
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_NE(same.err.find("nothing changed"), std::string::npos) << same.err;
  const Result other = Run({"subscribe", "1000005", "-o", "elsewhere"});
  EXPECT_EQ(other.status, 2);
  EXPECT_NE(other.err.find(Folder("growing")), std::string::npos) << other.err;
  EXPECT_EQ(ReadFile(SubscriptionsFile()), before);

  const Result first = Run({"sync", "--json"});
  EXPECT_EQ(first.status, 1) << first.err;
  const std::vector<std::string> albums = Lines(first.out);
  ASSERT_EQ(albums.size(), 3u) << first.out;
  EXPECT_NE(albums[0].find(R"("outcome":"synced","listed":2,"new":2,"fetched":2,"failed":0)"), std::string::npos)
      << albums[0];
  EXPECT_NE(albums[1].find(R"("fetched":3,"failed":1,"failures":[{"title":"曲目2 不存在","reason":"HTTP 404"}])"),
            std::string::npos)
      << albums[1];
  EXPECT_NE(albums[2].find(R"("outcome":"not listed","listed":null)"), std::string::npos) << albums[2];
  EXPECT_NE(albums[2].find(R"("reason":"the service's answer has no track count")"), std::string::npos) << albums[2];
  EXPECT_TRUE(fs::exists(Folder("broken") + "/01 曲目1正常.wav"));

  // The album grows by two; a file the listener moved away is not fetched again.
  fs::rename(Folder("growing") + "/1第2首.wav", Folder("moved.wav"));
  service_->SetAlbumSize("1000005", 4);
  const Result dry = Run({"sync", "1000005", "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.err.find("2 new of 4"), std::string::npos) << dry.err;
  service_->ClearRequests();
  const Result second = Run({"sync", "1000005"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(FileRequests(), (std::vector<std::string>{"1000005/3.wav", "1000005/4.wav"}));
  EXPECT_NE(second.err.find("4 listed, 2 new, 2 fetched, 0 failed"), std::string::npos) << second.err;

  // Nothing new: no file is asked for.
  service_->ClearRequests();
  EXPECT_EQ(Run({"sync", "1000005", "-q"}).status, 0);
  EXPECT_EQ(FileRequests(), std::vector<std::string>{});

  const Result list = Run({"subscriptions"});
  EXPECT_EQ(list.status, 0) << list.err;
  const std::vector<std::string> rows = Lines(list.out);
  ASSERT_EQ(rows.size(), 3u) << list.out;
  EXPECT_TRUE(rows[0].starts_with("1000005\t" + Folder("growing") + "\t4\t")) << rows[0];
  EXPECT_TRUE(rows[0].ends_with("\tsynced")) << rows[0];
  EXPECT_TRUE(rows[2].ends_with("\tnot listed")) << rows[2];

  // Forgotten; its files stay.
  EXPECT_EQ(Run({"unsubscribe", "https://www.ombrik-demo.example/album/1000005"}).status, 0);
  EXPECT_EQ(Run({"sync", "1000005"}).status, 2);
  EXPECT_TRUE(fs::exists(Folder("growing") + "/2第1首.wav"));
}

// A subscription keeps --windows-filenames, and its syncs name files by Windows' rule.
TEST_F(SyncCli, ASubscriptionKeepsWindowsFilenames) {
  ASSERT_EQ(Run({"subscribe", "2000001", "-o", "windows", "--items", "4", "--windows-filenames"}).status, 0);
  EXPECT_NE(ReadFile(SubscriptionsFile()).find("\nwindows_filenames = true\n"), std::string::npos)
      << ReadFile(SubscriptionsFile());
  const Result r = Run({"sync"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(Folder("windows") + "/5他说＂你好＂.wav"));
  EXPECT_FALSE(fs::exists(Folder("windows") + "/5他说\"你好\".wav"));
}

// A file that does not parse, or an entry that says too little, is never rewritten: every
// command that needs it stops with the file, the line and the problem.
TEST_F(SyncCli, ADamagedSubscriptionsFileStopsEveryCommandAndStaysAsItIs) {
  const struct {
    std::string text;
    std::string where;
  } files[] = {
      {"[[album]]\nlink = \"1000005\"\nfolder = \"/tmp/x\n", "subscriptions.toml:3"},
      {"[[album]]\nlink = \"1000005\"\nfolder = \"/tmp/x\"\n\n[[album]]\nlink = \"6000024\"\n", "subscriptions.toml:5"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.text);
    fs::create_directories(dir_ / "config/ombrik");
    WriteFile(SubscriptionsFile(), f.text);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"sync"}, {"subscriptions"}, {"subscribe", "1000100", "-o", "x"}, {"unsubscribe", "1000005"}}) {
      SCOPED_TRACE(args[0]);
      const Result r = Run(args);
      EXPECT_EQ(r.status, 2);
      EXPECT_NE(r.err.find(f.where), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadFile(SubscriptionsFile()), f.text);
  }
  EXPECT_EQ(FileRequests(), std::vector<std::string>{});
}

// A timer's sync and a person's at the same moment: the second waits for the album, so every
// file is fetched once; told not to wait, it skips the album and says so.
TEST_F(SyncCli, TwoSyncsAtOnceFetchEveryFileOnce) {
  ASSERT_EQ(Run({"subscribe", "1000005", "-o", "music"}).status, 0);
  {
    Child a({"sync", "-j", "1"}, dir_.path().string(), Environment());
    Child b({"sync", "-j", "1"}, dir_.path().string(), Environment());
    const Result ra = a.Wait();
    const Result rb = b.Wait();
    EXPECT_EQ(ra.status, 0) << ra.err;
    EXPECT_EQ(rb.status, 0) << rb.err;
    // One fetched the album; the other waited, then found nothing new.
    const std::string both = ra.err + rb.err;
    EXPECT_EQ(Count(both, "5 listed, 5 new, 5 fetched, 0 failed"), 1u) << both;
    EXPECT_EQ(Count(both, "5 listed, 0 new, 0 fetched, 0 failed"), 1u) << both;
  }
  std::vector<std::string> once;
  for (int n = 1; n <= 5; ++n) once.push_back("1000005/" + std::to_string(n) + ".wav");
  EXPECT_EQ(FileRequests(), once);

  // Twenty new files at 30 ms each: the first sync holds the album for over half a second.
  service_->SetAlbumSize("1000005", 25);
  service_->ClearRequests();
  Child slow({"sync", "-j", "1"}, dir_.path().string(), Environment());
  // Once the first sync holds the album (it is fetching), the second does not wait.
  for (int i = 0; i < 500 && FileRequests().empty(); ++i) std::this_thread::sleep_for(10ms);
  const Result skipped = Run({"sync", "--no-wait", "--json"});
  EXPECT_EQ(skipped.status, 0) << skipped.err;
  EXPECT_NE(skipped.out.find(R"("outcome":"skipped")"), std::string::npos) << skipped.out;
  EXPECT_EQ(slow.Wait().status, 0);
  std::vector<std::string> added;
  for (int n = 6; n <= 25; ++n) added.push_back("1000005/" + std::to_string(n) + ".wav");
  std::sort(added.begin(), added.end());
  EXPECT_EQ(FileRequests(), added);
}

// A sync killed mid-album (a power cut, the OOM killer): the next one fetches none of the tracks
// the folder's archive had recorded, and the feed has every track once.
TEST_F(SyncCli, ASyncKilledMidAlbumLosesNothing) {
  service_->SetAlbumSize("1000005", 25);
  ASSERT_EQ(Run({"subscribe", "1000005", "-o", "killed", "--feed-url", "http://nas.local/killed"}).status, 0);
  const std::string archive = Folder("killed") + "/.ombrik-archive";
  const auto archived = [&] {
    std::vector<std::string> files;
    for (const std::string& line : Lines(ReadFile(archive))) {
      // "ombrik 1000005 /audio/1000005/7.wav"; the line being written may be cut short.
      if (line.ends_with(".wav")) files.push_back(line.substr(line.rfind('/', line.rfind('/') - 1) + 1));
    }
    return files;
  };
  {
    Child sync({"sync", "-j", "2"}, dir_.path().string(), Environment());
    for (int i = 0; i < 1000 && archived().size() < 6; ++i) std::this_thread::sleep_for(10ms);
    sync.Signal(SIGKILL);
    ASSERT_EQ(sync.Wait().status, 128 + SIGKILL);
  }
  const std::vector<std::string> before = archived();
  ASSERT_GE(before.size(), 6u);
  ASSERT_LT(before.size(), 25u) << "the sync ended before it was killed";

  service_->ClearRequests();
  const Result again = Run({"sync", "--json"});
  EXPECT_EQ(again.status, 0) << again.err;
  for (const std::string& file : FileRequests()) {
    EXPECT_EQ(std::count(before.begin(), before.end(), file), 0) << file << " was fetched again";
  }
  const std::string feed = ReadFile(Folder("killed") + "/feed.xml");
  EXPECT_EQ(Count(feed, "<item>"), 25u) << feed;
  for (int n = 1; n <= 25; ++n) {
    EXPECT_EQ(Count(feed, ">1000005:/audio/1000005/" + std::to_string(n) + ".wav<"), 1u) << n;
  }
}

}  // namespace
}  // namespace ombrik
