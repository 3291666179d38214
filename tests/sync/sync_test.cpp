/*
 * Runs SyncAlbum end to end against the local album service over TLS, with a state kept in a
 * temporary folder. The tests check which audio files the service was asked for, what lands in the
 * album folder, which runs the state records, and the podcast feed written beside the tracks. The
 * SyncTest fixture builds settings that trust the service's certificate and subscriptions whose
 * folders have non-ASCII names. Events records the sync's callbacks so a test can act at the
 * moment a sync starts waiting. The cases cover growing albums, listing and track failures, stable
 * feed guids, the folder archive outranking the state, the per-album lock, lock file names, and
 * concurrent syncs in threads and in separate processes.
 */
#include "sync/sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "album_service/album_service.h"
#include "album_service/albums.h"
#include "album_service/wav_tone.h"
#include "child_process.h"
#include "feed_reader.h"
#include "frontend/reasons.h"
#include "platform/file.h"
#include "platform/utf8_path.h"
#include "run_options.h"
#include "sync/album_lock.h"
#include "temp_dir.h"

namespace ombrik {
namespace {

namespace fs = std::filesystem;
namespace svc = albumservice;
using namespace std::chrono_literals;
using testing::ReadFile;
using testing::TempDir;

// waiting is atomic because a sync may run on another thread (std::async below). onWaiting runs
// inside the callback, so a test can stop or release a sync exactly while it waits.
// startingAlbumTracks stays -1 until FetchStarting is called.
struct Events : SyncEvents {
  std::atomic<int> waiting{0};
  std::function<void()> onWaiting;
  std::vector<int> startingIndexes;
  int startingAlbumTracks = -1;

  void WaitingForAlbum(const Subscription&) override {
    ++waiting;
    if (onWaiting) onWaiting();
  }
  void FetchStarting(std::span<const Track>, std::span<const int> albumIndexes, int albumTracks) override {
    startingIndexes.assign(albumIndexes.begin(), albumIndexes.end());
    startingAlbumTracks = albumTracks;
  }
};

// The loopback service, a state in a temporary folder, and subscriptions whose folders are there.
class SyncTest : public ::testing::Test {
 protected:
  // ConcurrentSyncTest passes a file delay here, so that syncs overlap.
  explicit SyncTest(svc::ServiceOptions options = {}) : service(std::move(options)) {}

  void SetUp() override {
    std::string error;
    // This is also called again after the state folder is removed, to stand for a machine with no
    // state.
    state = SyncState::Open(stateFolder() / "state.sqlite", error);
    ASSERT_TRUE(state) << error;
  }

  fs::path stateFolder() const { return dir.path() / "state"; }

  // With wait left true, a sync finding its album locked waits for the lock instead of skipping
  // the album.
  SyncSettings Settings(bool wait = true) const {
    SyncSettings settings;
    settings.listing = testing::ExtractionReaching(service.Origin(), service.CertificatePem());
    settings.listing.network = testing::Impatient(5s, 10s, service.CertificatePem());
    settings.download = testing::DownloadTrusting(service.CertificatePem());
    settings.download.fetch.network = testing::Impatient(5s, 10s, service.CertificatePem());
    settings.stateFolder = stateFolder();
    settings.wait = wait;
    settings.describeFailure = [](const Failure& f) { return Describe(f); };
    return settings;
  }

  // Empty items leave the subscription's item selection unset. A value such as "1-2" limits the
  // sync to places 1 and 2, as the listing-failure test shows with its two fetches.
  Subscription Subscribe(const std::string& albumId, const std::string& items = {}) const {
    Subscription s;
    s.albumId = albumId;
    s.link = "https://www.ombrik-demo.example/album/" + albumId;
    s.folder = dir.path() / Utf8Path("有声书") / Utf8Path(albumId);
    s.filename = ParseFilenameSetting("{index:03} {title}.{ext}");
    if (!items.empty()) s.items = ParseItemsSetting(items);
    return s;
  }

  SyncReport Sync(const Subscription& s, const SyncSettings& settings) {
    return SyncAlbum(s, *state, settings, events);
  }
  SyncReport Sync(const Subscription& s) { return Sync(s, Settings()); }

  // Files asked for, sorted; a file asked for twice shows twice.
  std::vector<std::string> FileRequests() const {
    std::vector<std::string> files;
    for (const auto& r : service.Requests()) {
      // Faulty tracks are served under /fault/, so those requests are counted as well. The sort
      // makes the result independent of request order.
      if (r.target.starts_with("/audio/") || r.target.starts_with("/fault/")) files.push_back(r.target);
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // The list is sorted so it can be compared directly with FileRequests.
  static std::vector<std::string> AudioFiles(const std::string& albumId, std::vector<int> tracks) {
    std::vector<std::string> files;
    for (int n : tracks) files.push_back("/audio/" + albumId + "/" + std::to_string(n) + ".wav");
    std::sort(files.begin(), files.end());
    return files;
  }

  svc::AlbumService service;
  TempDir dir;
  std::unique_ptr<SyncState> state;
  Events events;
};

TEST_F(SyncTest, AGrowingAlbumGetsOnlyItsNewTracksAndNeverAMovedFileAgain) {
  const Subscription album = Subscribe("1000005");
  ASSERT_TRUE(service.SetAlbumSize("1000005", 2));
  const SyncReport first = Sync(album);
  EXPECT_EQ(first.outcome, SyncOutcome::Synced) << first.problem;
  EXPECT_EQ(first.fetched, 2);
  EXPECT_EQ(first.newIndexes, (std::vector<int>{1, 2}));
  EXPECT_EQ(FileRequests(), AudioFiles("1000005", {1, 2}));
  ASSERT_TRUE(fs::exists(album.folder / Utf8Path("001 第1首.wav")));

  // The listener moves the first episode away; two more come out.
  fs::rename(album.folder / Utf8Path("001 第1首.wav"), dir.path() / "listened.wav");
  // The moved file is no longer in the folder, yet only 3, 4 and 5 are asked for below. What was
  // recorded as fetched decides, not which files are present.
  ASSERT_TRUE(service.SetAlbumSize("1000005", 5));
  service.ClearRequests();
  const SyncReport second = Sync(album);
  EXPECT_EQ(second.outcome, SyncOutcome::Synced) << second.problem;
  EXPECT_EQ(second.listed, 5);
  EXPECT_EQ(second.newIndexes, (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(events.startingIndexes, (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(events.startingAlbumTracks, 5);
  EXPECT_EQ(FileRequests(), AudioFiles("1000005", {3, 4, 5}));
  EXPECT_FALSE(fs::exists(album.folder / Utf8Path("001 第1首.wav")));
  // The file must hold the exact tone the service generated for place 5.
  EXPECT_EQ(ReadFile(album.folder / Utf8Path("005 第5首.wav")), svc::MakeWavTone(svc::ToneFor("1000005", 5)));

  EXPECT_EQ(state->FetchedTracks("1000005").size(), 5u);
  EXPECT_EQ(state->FetchedTracks("1000005").front().fileName, "005 第5首.wav");
  EXPECT_EQ(state->StateOf("1000005").lastOutcome, SyncOutcome::Synced);
  ASSERT_EQ(state->Runs("1000005").size(), 2u);
  // Runs are newest first, so index 0 is the second sync, with its three fetches.
  EXPECT_EQ(state->Runs("1000005")[0].fetched, 3);

  // A dry run names what is new and touches nothing.
  ASSERT_TRUE(service.SetAlbumSize("1000005", 6));
  service.ClearRequests();
  SyncSettings dry = Settings();
  dry.dryRun = true;
  const SyncReport preview = Sync(album, dry);
  EXPECT_EQ(preview.newIndexes, std::vector<int>{6});
  // A dry run reports no per-track results, requests no file and records no run.
  EXPECT_TRUE(preview.reports.empty());
  EXPECT_TRUE(FileRequests().empty());
  EXPECT_FALSE(fs::exists(album.folder / Utf8Path("006 第6首.wav")));
  EXPECT_EQ(state->Runs("1000005").size(), 2u);
}

TEST_F(SyncTest, AnAlbumThatCannotBeListedLeavesTheOthersToSync) {
  // Album 9999999 cannot be listed; it sits between two good albums to show the failure does not
  // stop the later one.
  const std::vector<Subscription> albums{Subscribe("1000005", "1-2"), Subscribe("9999999"), Subscribe("6000004")};
  std::vector<SyncReport> reports;
  for (const Subscription& s : albums) reports.push_back(Sync(s));

  EXPECT_EQ(reports[0].outcome, SyncOutcome::Synced) << reports[0].problem;
  EXPECT_EQ(reports[0].fetched, 2);
  EXPECT_EQ(reports[1].outcome, SyncOutcome::NotListed);
  EXPECT_TRUE(reports[1].listingFailure.failed());
  EXPECT_TRUE(reports[1].newTracks.empty());
  // A failed listing does not create the album folder.
  EXPECT_FALSE(fs::exists(albums[1].folder));
  EXPECT_EQ(reports[2].outcome, SyncOutcome::Synced) << reports[2].problem;
  EXPECT_EQ(reports[2].fetched, 4);
  // The six requests are two from the "1-2" selection plus four from album 6000004.
  EXPECT_EQ(FileRequests().size(), 6u);

  const std::vector<SyncRun> runs = state->Runs("9999999");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].outcome, SyncOutcome::NotListed);
  // The recorded reason is the described listing failure, and it is not empty.
  EXPECT_EQ(runs[0].reason, Describe(reports[1].listingFailure));
  EXPECT_NE(runs[0].reason, "");
}

TEST_F(SyncTest, FailedPagesAndTracksAreReportedRecordedAndTriedAgain) {
  // Page 2 of 3000002 is no JSON: the first two places still come, the run failed.
  const SyncReport pages = Sync(Subscribe("3000002", "1-2"));
  EXPECT_EQ(pages.outcome, SyncOutcome::Failed);
  EXPECT_EQ(pages.fetched, 2);
  EXPECT_TRUE(pages.listingFailure.failed());
  ASSERT_EQ(state->Runs("3000002").size(), 1u);
  // The recorded reason names the failing page.
  EXPECT_TRUE(state->Runs("3000002")[0].reason.starts_with("page 2: ")) << state->Runs("3000002")[0].reason;

  // The second file of 6000024 answers 404.
  const Subscription album = Subscribe("6000024");
  const SyncReport tracks = Sync(album);
  EXPECT_EQ(tracks.outcome, SyncOutcome::Failed);
  EXPECT_EQ(tracks.fetched, 3);
  // One failed track makes the run Failed, but it leaves problem empty. That field is for other
  // trouble than per-track failures.
  EXPECT_EQ(tracks.failed, 1);
  EXPECT_EQ(tracks.problem, "");
  const std::vector<SyncRun> runs = state->Runs("6000024");
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].failures.size(), 1u);
  EXPECT_EQ(runs[0].failures[0].title, "曲目2 不存在");
  EXPECT_EQ(runs[0].failures[0].reason, "HTTP 404");

  service.ClearRequests();
  const SyncReport again = Sync(album);
  EXPECT_EQ(again.newIndexes, std::vector<int>{2});
  // A failed track was never recorded as fetched, so the next sync asks for it again, and only for
  // it.
  EXPECT_EQ(FileRequests(), std::vector<std::string>{"/fault/404/6000024/2.wav"});
}

TEST_F(SyncTest, TheFeedFollowsTheAlbumWithStableGuids) {
  Subscription album = Subscribe("1000005");
  album.feedUrl = FeedUrl::Parse("http://nas.local/有声书/1000005");
  album.album = "测试专辑";
  const fs::path feed = album.folder / "feed.xml";

  ASSERT_TRUE(service.SetAlbumSize("1000005", 2));
  ASSERT_EQ(Sync(album).outcome, SyncOutcome::Synced);
  const testing::ReadFeed first = testing::ReadPodcastFeed(feed);
  EXPECT_EQ(first.bozo, "0") << first.log;
  ASSERT_EQ(first.items.size(), 2u) << first.log;

  ASSERT_TRUE(service.SetAlbumSize("1000005", 3));
  ASSERT_EQ(Sync(album).outcome, SyncOutcome::Synced);
  EXPECT_EQ(testing::XmlComplaints(feed), "");
  const testing::ReadFeed second = testing::ReadPodcastFeed(feed);
  EXPECT_EQ(second.bozo, "0") << second.log;
  EXPECT_EQ(second.title, "测试专辑");
  ASSERT_EQ(second.items.size(), 3u) << second.log;
  // A guid is the album id, a colon and the track key, so it stays the same on every later sync.
  EXPECT_EQ(second.items[0].guid, "1000005:/audio/1000005/3.wav");
  EXPECT_EQ(second.items[1].guid, first.items[0].guid);
  EXPECT_EQ(second.items[2].guid, first.items[1].guid);
  // Newest first, a second apart at least: the first sync's two tracks get their own dates too,
  // the later place the later one, so a podcast app plays them in album order.
  for (std::size_t i = 1; i < second.items.size(); ++i) {
    EXPECT_GT(std::stoll(second.items[i - 1].published), std::stoll(second.items[i].published)) << second.log;
  }
  for (const auto& item : second.items) {
    SCOPED_TRACE(item.guid);
    // This takes only the one character after the last '/', so it assumes places 1 to 9.
    const std::string n = item.guid.substr(item.guid.rfind('/') + 1, 1);
    const std::string name = "00" + n + " 第" + n + "首.wav";
    // An item's address is the feed URL followed by the percent-encoded file name.
    EXPECT_EQ(item.url, album.feedUrl->text() + "/00" + n + "%20%E7%AC%AC" + n + "%E9%A6%96.wav");
    // The enclosure length is the file's size on disk in bytes.
    EXPECT_EQ(item.length, std::to_string(fs::file_size(album.folder / Utf8Path(name))));
    EXPECT_EQ(item.type, "audio/wav");
  }
}

// The archive's lines but those of the tracks whose play address ends in `suffix`.
void DropFromArchive(const fs::path& folder, const std::string& suffix) {
  // Each line of the folder's archive ends in a track's play address.
  std::istringstream lines(ReadFile(folder / kFolderArchiveName));
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    // Every kept line is rewritten with its own newline, so the archive stays line-based.
    if (!line.ends_with(suffix)) kept += line + "\n";
  }
  testing::WriteFile(folder / kFolderArchiveName, kept);
}

// The folder's files and archive are what was fetched; the state only adds to the feed. Here the
// state misses two tracks another machine fetched into the folder, then knows a track whose
// archive line is lost, then is lost altogether.
TEST_F(SyncTest, TheFeedComesFromTheFolderWhateverTheStateSays) {
  Subscription album = Subscribe("1000005");
  album.feedUrl = FeedUrl::Parse("http://nas.local/1000005");
  const fs::path feed = album.folder / "feed.xml";
  // The guids are sorted, so comparisons ignore the order of the feed's items.
  const auto guids = [&] {
    std::vector<std::string> found;
    for (const auto& item : testing::ReadPodcastFeed(feed).items) found.push_back(item.guid);
    std::sort(found.begin(), found.end());
    return found;
  };
  std::vector<std::string> all;
  for (int n = 1; n <= 5; ++n) all.push_back("1000005:/audio/1000005/" + std::to_string(n) + ".wav");

  ASSERT_TRUE(service.SetAlbumSize("1000005", 3));
  ASSERT_EQ(Sync(album).fetched, 3);
  ASSERT_TRUE(service.SetAlbumSize("1000005", 5));
  {
    std::string error;
    // A second state knows nothing of tracks 1–3, yet fetches only 4 and 5. The folder's archive
    // alone keeps the first three from being fetched again.
    const auto elsewhere = SyncState::Open(dir.path() / "elsewhere" / "state.sqlite", error);
    ASSERT_TRUE(elsewhere) << error;
    ASSERT_EQ(SyncAlbum(album, *elsewhere, Settings(), events).fetched, 2);
  }
  // Track 2 leaves the archive, though the main state still records it as fetched.
  DropFromArchive(album.folder, "/2.wav");
  const fs::path second = album.folder / Utf8Path("002 第2首.wav");
  testing::WriteFile(second, "not the track");

  // The archive decides: track 2 is fetched again (and replaces its file), 4 and 5 are not.
  service.ClearRequests();
  const SyncReport report = Sync(album);
  EXPECT_EQ(report.outcome, SyncOutcome::Synced) << report.problem;
  // Only track 2 is requested, because it is missing from the archive. Tracks 4 and 5 are in the
  // archive, though the main state never saw them.
  EXPECT_EQ(FileRequests(), AudioFiles("1000005", {2}));
  EXPECT_EQ(ReadFile(second), svc::MakeWavTone(svc::ToneFor("1000005", 2)));
  // The feed lists all five tracks, including the two this state never fetched.
  EXPECT_EQ(guids(), all);

  // A new machine: no state at all. Nothing is fetched, and the feed keeps every track.
  state.reset();
  // The state is released first, so its database is closed before its folder is removed.
  fs::remove_all(stateFolder());
  SetUp();
  service.ClearRequests();
  EXPECT_EQ(Sync(album).fetched, 0);
  EXPECT_TRUE(FileRequests().empty());
  EXPECT_EQ(guids(), all);
  // A file the listener removed leaves the feed, with or without the state.
  fs::remove(album.folder / Utf8Path("004 第4首.wav"));
  // Track 4's file is gone, and its guid, at index 3 of the sorted list, drops out of the feed.
  EXPECT_EQ(Sync(album).fetched, 0);
  all.erase(all.begin() + 3);
  EXPECT_EQ(guids(), all);
}

// The album's lock as another sync would hold it: its own open of the file, locked whole.
class HeldLock {
 public:
  // The parent folders are created first, so a fresh temporary folder works. locked() is true only
  // when the file opened, TryLock returned false and it set taken.
  explicit HeldLock(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::error_code error;
    file_ = platform::File::Open(file, {.write = true, .create = true}, error);
    bool taken = false;
    locked_ = file_ && !file_.TryLock(taken) && taken;
  }
  bool locked() const { return locked_; }
  // The test relies on closing the file to let a waiting sync go on.
  void Release() { file_.Close(); }

 private:
  platform::File file_;
  bool locked_ = false;
};

TEST_F(SyncTest, AnAlbumAnotherSyncHoldsIsSkippedOrWaitedFor) {
  const Subscription album = Subscribe("1000005");
  // This is the same lock path the sync uses: the locks folder under the state folder, named by
  // LockFileName.
  HeldLock other(stateFolder() / "locks" / "1000005.lock");
  ASSERT_TRUE(other.locked());

  // Without waiting, a held album is skipped at once: no request is sent and no waiting event
  // fires. A skipped run is not counted as a last outcome.
  const SyncReport skipped = Sync(album, Settings(false));
  EXPECT_EQ(skipped.outcome, SyncOutcome::Skipped);
  EXPECT_TRUE(service.Requests().empty());
  EXPECT_EQ(events.waiting, 0);
  EXPECT_FALSE(state->StateOf("1000005").lastOutcome);

  // Waiting: stopped while it waits.
  std::stop_source stop;
  // Stop is requested from inside the waiting callback, so the sync is cancelled while it waits.
  events.onWaiting = [&] { stop.request_stop(); };
  const SyncReport cancelled = SyncAlbum(album, *state, Settings(), events, stop.get_token());
  EXPECT_EQ(cancelled.outcome, SyncOutcome::Cancelled);
  EXPECT_EQ(events.waiting, 1);
  EXPECT_TRUE(service.Requests().empty());

  // Waiting: the other sync ends, and this one goes on.
  std::promise<void> waiting;
  events.onWaiting = [&] { waiting.set_value(); };
  auto synced = std::async(std::launch::async, [&] { return Sync(album); });
  // The 30-second bound keeps a sync that never reports waiting from hanging the test.
  ASSERT_EQ(waiting.get_future().wait_for(30s), std::future_status::ready);
  other.Release();
  const SyncReport report = synced.get();
  EXPECT_EQ(report.outcome, SyncOutcome::Synced) << report.problem;
  EXPECT_EQ(report.fetched, 5);
  // The count is two, because the cancelled sync waited once before this one.
  EXPECT_EQ(events.waiting, 2);
  const std::vector<SyncRun> runs = state->Runs("1000005");
  // Newest first, the runs are the sync that got through, the cancelled one and the skipped one.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[2].outcome, SyncOutcome::Skipped);
  EXPECT_EQ(runs[1].outcome, SyncOutcome::Cancelled);
}

// Every byte outside letters, digits, '-', '_' and '.' becomes %XX in uppercase hex. A leading '.'
// is escaped too, so only the first dot of ".." changes.
TEST(LockFileName, AnyAlbumIdMakesOnePlainName) {
  const std::pair<std::string, std::string> cases[] = {
      {"1000005", "1000005.lock"},
      {"a-b_c.d", "a-b_c.d.lock"},
      {".", "%2E.lock"},  // no hidden name, nor "." or ".."
      {"..", "%2E..lock"},
      {"a/b~c d", "a%2Fb%7Ec%20d.lock"},
      {"专辑", "%E4%B8%93%E8%BE%91.lock"},
      {"", ".lock"},
  };
  for (const auto& [albumId, name] : cases) EXPECT_EQ(LockFileName(albumId), name) << albumId;
  // A long id is cut and told apart by a hash, within a name's 255 bytes.
  const std::string longName = LockFileName(std::string(300, '/'));
  EXPECT_LE(longName.size(), 255u);
  EXPECT_TRUE(longName.starts_with(std::string("%2F%2F"))) << longName;
  EXPECT_NE(longName, LockFileName(std::string(301, '/')));
}

class ConcurrentSyncTest : public SyncTest {
 protected:
  // Slow files, so that two syncs overlap.
  ConcurrentSyncTest() : SyncTest({.fileDelay = 100ms}) {}
};

// Each thread opens its own state on the same file. The album lock makes one thread wait, so the
// five files are shared between them and each is asked for once.
TEST_F(ConcurrentSyncTest, TwoThreadsFetchEveryFileOnce) {
  const Subscription album = Subscribe("1000005");
  std::vector<SyncReport> reports(2);
  std::vector<std::thread> threads;
  for (SyncReport& report : reports) {
    threads.emplace_back([&] {
      std::string error;
      auto own = SyncState::Open(stateFolder() / "state.sqlite", error);
      Events quiet;
      // If the open fails, the report stays default and the outcome check below fails.
      if (own) report = SyncAlbum(album, *own, Settings(), quiet);
    });
  }
  for (auto& t : threads) t.join();
  for (const SyncReport& r : reports) EXPECT_EQ(r.outcome, SyncOutcome::Synced) << r.problem;
  EXPECT_EQ(reports[0].fetched + reports[1].fetched, 5);
  EXPECT_EQ(FileRequests(), AudioFiles("1000005", {1, 2, 3, 4, 5}));
  // Both threads recorded a run in the shared file, and the fixture's own state sees both.
  EXPECT_EQ(state->Runs("1000005").size(), 2u);
}

TEST_F(ConcurrentSyncTest, TwoProcessesShareTheStateAndFetchEveryFileOnce) {
  // The child processes read the service's certificate from this file.
  const std::string ca = dir / "service.pem";
  testing::WriteFile(ca, service.CertificatePem());
  const auto args = [&](const char* wait) {
    return std::vector<std::string>{OMBRIK_SYNC_ONCE,
                                    "https://www.ombrik-demo.example/album/1000005",
                                    PathUtf8(dir.path() / Utf8Path("有声书") / "1000005"),
                                    PathUtf8(stateFolder() / "state.sqlite"),
                                    PathUtf8(stateFolder()),
                                    service.Origin(),
                                    ca,
                                    wait};
  };
  // Both processes wait for the lock, so both should exit 0, meaning synced.
  const auto a = testing::Spawn(args("1"), dir / "a.log");
  const auto b = testing::Spawn(args("1"), dir / "b.log");
  EXPECT_EQ(testing::WaitFor(a), 0) << ReadFile(dir / "a.log");
  EXPECT_EQ(testing::WaitFor(b), 0) << ReadFile(dir / "b.log");
  EXPECT_EQ(FileRequests(), AudioFiles("1000005", {1, 2, 3, 4, 5}));

  // What the two processes recorded shows in this one's open state.
  const std::vector<SyncRun> runs = state->Runs("1000005");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].fetched + runs[1].fetched, 5);
  EXPECT_EQ(state->FetchedTracks("1000005").size(), 5u);

  // The lock is held here, so a non-waiting process must skip the album: exit status 1, with the
  // outcome name and zero fetched as its first output.
  HeldLock held(stateFolder() / "locks" / "1000005.lock");
  ASSERT_TRUE(held.locked());
  EXPECT_EQ(testing::Run(args("0"), dir / "c.log"), 1);
  EXPECT_TRUE(ReadFile(dir / "c.log").starts_with("skipped 0")) << ReadFile(dir / "c.log");
}

}  // namespace
}  // namespace ombrik
