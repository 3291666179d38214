#include "sync/sync.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "album/selection.h"
#include "catalogue/album_link.h"
#include "download/album_download.h"
#include "download/archive.h"
#include "platform/file_system.h"
#include "platform/utf8_path.h"
#include "sync/album_lock.h"
#include "sync/feed.h"
#include "sync/forwarding_events.h"

namespace ombrik {
namespace {

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string Describe(const SyncSettings& settings, const Failure& failure) {
  if (settings.describeFailure) return settings.describeFailure(failure);
  std::string text = "failure cause " + std::to_string(static_cast<int>(failure.cause));
  if (failure.httpStatus != 0) text += " (HTTP " + std::to_string(failure.httpStatus) + ")";
  if (!failure.detail.empty()) text += ": " + failure.detail;
  return text;
}

std::string ArchiveProblem(const SyncSettings& settings, const std::filesystem::path& file,
                           const ArchiveFailure& failure) {
  const std::string what = settings.describeArchiveFailure
                               ? settings.describeArchiveFailure(failure)
                               : "archive error " + std::to_string(static_cast<int>(failure.error)) +
                                     (failure.systemError ? " (" + failure.systemError.message() + ")" : std::string{});
  return "archive " + PathUtf8(file) + ": " + what;
}

void AddProblem(SyncReport& report, const std::string& problem) {
  if (problem.empty()) return;
  if (!report.problem.empty()) report.problem += "; ";
  report.problem += problem;
}

// Records fetched tracks in the state off the transfer loop: a thread of its own takes whatever
// has queued and writes it in one transaction, so no transfer waits for the database and a batch
// costs no flush of its own. The download reports a track fetched only once its file, its folder and the
// archive are on the disk, so the state comes last, and a crash before it loses nothing the next
// sync needs: the archive and the files decide what was fetched.
class StateWriter {
 public:
  explicit StateWriter(SyncState& state) : state_(state), thread_([this] { Run(); }) {}
  ~StateWriter() { Finish(); }
  StateWriter(const StateWriter&) = delete;
  StateWriter& operator=(const StateWriter&) = delete;

  void Add(FetchedTrack track) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(track));
    }
    wake_.notify_one();
  }

  // Writes what is still queued and ends the thread; why a write failed, empty when none did.
  std::string Finish() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    return problem_;
  }

 private:
  void Run() {
    std::vector<FetchedTrack> batch;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        batch.swap(queue_);
      }
      // Not flushed on its own: the run's record at the end flushes it, and until then the
      // archive has the tracks. The first failure says why; later ones have the same cause.
      if (std::string error = state_.RecordFetched(batch, /*durable=*/false); !error.empty() && problem_.empty()) {
        problem_ = std::move(error);
      }
      batch.clear();
    }
  }

  SyncState& state_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<FetchedTrack> queue_;
  bool closing_ = false;
  std::string problem_;  // the writer thread's until it is joined
  std::thread thread_;   // last: it starts once everything above is ready
};

// The dates of the new tracks of one sync: a second apart in album order, the last place at the
// fetch time `now`, and all after `latest` (the album's newest date so far), so that a podcast
// app orders a batch as the album does and after what came before.
std::vector<std::int64_t> EpisodeDates(std::span<const int> albumIndexes, std::int64_t now, std::int64_t latest) {
  const auto count = static_cast<std::int64_t>(albumIndexes.size());
  std::vector<std::size_t> order(albumIndexes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return albumIndexes[a] < albumIndexes[b]; });
  const std::int64_t last = std::max(now, latest + count);
  std::vector<std::int64_t> dates(albumIndexes.size());
  for (std::size_t k = 0; k < order.size(); ++k) dates[order[k]] = last - (count - 1 - static_cast<std::int64_t>(k));
  return dates;
}

// When the file was last written, as the date of a track the state does not know; 0 when it
// cannot be read.
std::int64_t ModifiedAt(const std::filesystem::path& file) {
  std::error_code error;
  const std::int64_t written = platform::LastWrittenAt(file, error);
  return error ? 0 : written;
}

bool IsFileIn(const std::filesystem::path& folder, const std::string& name) {
  if (!IsPlainFileName(name)) return false;
  std::error_code ec;
  return platform::IsRegularFile(folder / Utf8Path(name), ec);
}

// Passes the download's events on, and hands each fetched track to the state's writer.
class RecordingEvents final : public ForwardDownloadEvents<DownloadEvents> {
 public:
  RecordingEvents(SyncEvents& events, StateWriter& writer, SyncReport& report, std::span<const std::int64_t> dates,
                  const SyncSettings& settings)
      : events_(events), writer_(writer), report_(report), dates_(dates), settings_(settings) {}

  void TrackFinished(std::size_t track, const TrackReport& result) override {
    if (result.outcome == TrackOutcome::Fetched && track < report_.newTracks.size()) {
      const Track& t = report_.newTracks[track];
      writer_.Add({report_.albumId, ArchivePathOf(t.playPath), t.playPath, t.title, PathUtf8(result.path.filename()),
                   result.bytes, dates_[track], report_.newIndexes[track]});
    }
    ForwardDownloadEvents::TrackFinished(track, result);
  }
  void ArchiveFailed(std::size_t track, const ArchiveFailure& why) override {
    AddProblem(report_, ArchiveProblem(settings_, report_.folder / kFolderArchiveName, why));
    ForwardDownloadEvents::ArchiveFailed(track, why);
  }

 private:
  DownloadEvents* DownloadTarget() override { return &events_; }

  SyncEvents& events_;
  StateWriter& writer_;
  SyncReport& report_;
  std::span<const std::int64_t> dates_;
  const SyncSettings& settings_;
};

class AlbumSync {
 public:
  AlbumSync(const Subscription& subscription, SyncState& state, const SyncSettings& settings, SyncEvents& events,
            std::stop_token stop)
      : subscription_(subscription), state_(state), settings_(settings), events_(events), stop_(std::move(stop)) {
    report_.albumId =
        subscription.albumId.empty() ? AlbumIdFromLink(subscription.link).value_or("") : subscription.albumId;
    report_.folder = subscription.folder;
    run_.albumId = report_.albumId;
    run_.startedAt = Now();
  }

  SyncReport Run() {
    if (!HoldAlbum() || !List() || !FindNewTracks() || settings_.dryRun) return Finish();
    Fetch();
    if (subscription_.feedUrl) {
      const FeedChannel channel{report_.albumId, subscription_.album, subscription_.feedUrl->text(),
                                subscription_.artist};
      AddProblem(report_, WriteFeed(subscription_.folder, channel, FeedTracks()));
    }
    return Finish();
  }

 private:
  bool Stop(SyncOutcome outcome) {
    report_.outcome = outcome;
    return false;
  }
  bool Problem(const std::string& problem) {
    AddProblem(report_, problem);
    return Stop(SyncOutcome::Failed);
  }
  bool Held(HoldStatus status, const std::string& error) {
    switch (status) {
      case HoldStatus::Held:
        return true;
      case HoldStatus::Busy:
        return Stop(SyncOutcome::Skipped);
      case HoldStatus::Cancelled:
        return Stop(SyncOutcome::Cancelled);
      case HoldStatus::Failed:
        return Problem(error);
    }
    return false;
  }
  void Waiting() {
    if (!toldWaiting_) events_.WaitingForAlbum(subscription_);
    toldWaiting_ = true;
  }

  bool HoldAlbum() {
    if (report_.albumId.empty()) return Problem("the link names no album");
    if (settings_.stateFolder.empty()) return Problem("no state folder for the album's lock");
    const std::filesystem::path file = settings_.stateFolder / "locks" / LockFileName(report_.albumId);
    std::string error;
    const HoldStatus status =
        TakeWhenFree([&] { return lock_.TryTake(file, error); }, settings_.wait, [this] { Waiting(); }, stop_);
    return Held(status, error);
  }

  bool List() {
    listing_ = ListAlbum(subscription_.link, settings_.listing, events_, stop_);
    report_.listed = static_cast<int>(listing_.tracks.size());
    if (listing_.status == ListingStatus::Cancelled || stop_.stop_requested()) return Stop(SyncOutcome::Cancelled);
    if (const std::optional<Failure> why = NoListFailure(listing_)) {
      report_.listingFailure = *why;
      run_.reason = Describe(settings_, report_.listingFailure);
      return Stop(SyncOutcome::NotListed);
    }
    if (const PageFailure* page = FirstFailedPage(listing_)) {
      report_.listingFailure = page->failure;
      run_.reason = "page " + std::to_string(page->page) + ": " + Describe(settings_, page->failure);
    }
    return true;
  }

  // The folder's archive, waited for like the album: a download into the same folder may hold
  // it. A dry run changes nothing on the disk, so it reads only an archive that is there.
  bool OpenArchive() {
    const std::filesystem::path file = subscription_.folder / kFolderArchiveName;
    std::error_code ec;
    if (settings_.dryRun && platform::StatusOf(file, ec).kind == platform::FileKind::None) return true;
    if (!settings_.dryRun) {
      platform::CreateFolders(subscription_.folder, ec);
      if (ec) return Problem("cannot create the folder " + PathUtf8(subscription_.folder) + ": " + ec.message());
    }
    std::string error;
    const auto take = [&] {
      ArchiveOpenResult opened = DownloadArchive::Open(file);
      if (opened.archive) {
        archive_ = std::move(opened.archive);
        return HoldStatus::Held;
      }
      if (opened.failure.error == ArchiveError::Locked) return HoldStatus::Busy;
      error = ArchiveProblem(settings_, file, opened.failure);
      return HoldStatus::Failed;
    };
    return Held(TakeWhenFree(
                    take, settings_.wait, [this] { Waiting(); }, stop_),
                error);
  }

  bool FindNewTracks() {
    if (!OpenArchive()) return false;
    std::optional<ItemSelection> items;
    if (subscription_.items) items = subscription_.items->value;
    selected_ = ChooseAlbumTracks(report_.albumId, listing_.tracks, items);
    AlbumTracks fresh = ChooseAlbumTracks(report_.albumId, listing_.tracks, items, archive_ ? &*archive_ : nullptr);
    report_.newTracks = std::move(fresh.tracks);
    report_.newIndexes = std::move(fresh.albumIndexes);
    return true;
  }

  // The newest date the state has for the album; 0 when it has none.
  std::int64_t LatestDate() const {
    std::int64_t latest = 0;
    for (const FetchedTrack& track : state_.FetchedTracks(report_.albumId)) latest = std::max(latest, track.fetchedAt);
    return latest;
  }

  // Whether the run's names follow Windows' rule: the subscription asks for it, or the folder
  // needs it. Decided once, so that the fetch and the feed name tracks alike.
  NameRules NameRulesOfRun() {
    if (!names_) {
      names_ = DecideNameRules(subscription_.windowsFilenames ? NameRules::Windows : settings_.download.names,
                               subscription_.folder);
    }
    return *names_;
  }

  // How this subscription's tracks are fetched and named.
  DownloadOptions Options() {
    DownloadOptions options = settings_.download;
    if (subscription_.filename) options.nameFormat = subscription_.filename->value;
    options.names = NameRulesOfRun();
    options.embedTags = subscription_.embedMetadata;
    options.tagAlbum = subscription_.album;
    options.tagArtist = subscription_.artist;
    options.albumId = report_.albumId;
    options.archive = archive_ ? &*archive_ : nullptr;
    return options;
  }

  void Fetch() {
    if (report_.newTracks.empty()) return;
    dates_ = EpisodeDates(report_.newIndexes, Now(), LatestDate());
    events_.FetchStarting(report_.newTracks, report_.newIndexes, report_.listed);
    const AlbumTracks fresh{report_.albumId, report_.listed, report_.newTracks, report_.newIndexes};
    AlbumDownload result;
    {
      StateWriter writer(state_);
      RecordingEvents recording(events_, writer, report_, dates_, settings_);
      result = DownloadAlbum(fresh, subscription_.folder, Options(), recording, stop_);
      AddProblem(report_, writer.Finish());
    }
    report_.reports = std::move(result.reports);
    report_.fetched = result.fetched;
    report_.failed = result.failed;
    for (std::size_t i = 0; i < report_.reports.size(); ++i) {
      const TrackReport& track = report_.reports[i];
      // A track the stop kept from running did not fail; the run says it was cancelled.
      if (track.outcome == TrackOutcome::Failed && track.failure.cause != FailureCause::Cancelled) {
        run_.failures.push_back({report_.newTracks[i].title, Describe(settings_, track.failure)});
      }
    }
  }

  // The feed's tracks: what the folder's archive says was fetched and whose file is there. The
  // state adds what it knows (when, and under which name) where the archive agrees; without it
  // a track's file is the one its name format names, dated when it was last written.
  std::vector<FetchedTrack> FeedTracks() {
    const std::vector<FetchedTrack> recorded = state_.FetchedTracks(report_.albumId);
    std::map<std::string_view, const FetchedTrack*> recordOf;
    for (const FetchedTrack& track : recorded) recordOf.emplace(track.trackKey, &track);
    const auto inArchive = [&](const std::string& playPath) {
      return archive_ && archive_->Contains(report_.albumId, playPath);
    };
    std::vector<FetchedTrack> tracks;
    std::set<std::string> added;
    // Where a track the state does not know is looked for: under the name the download would
    // give it now (the subscription's format, the album's places and size as listed).
    const DownloadOptions options = Options();

    // This run's tracks, as the download named them.
    for (std::size_t i = 0; i < report_.reports.size(); ++i) {
      const TrackReport& result = report_.reports[i];
      if (result.outcome != TrackOutcome::Fetched && result.outcome != TrackOutcome::Kept) continue;
      const Track& track = report_.newTracks[i];
      std::string key = ArchivePathOf(track.playPath);
      const auto record = recordOf.find(key);
      const std::int64_t date = result.outcome == TrackOutcome::Fetched ? dates_[i]
                                : record != recordOf.end()              ? record->second->fetchedAt
                                                                        : ModifiedAt(result.path);
      if (!added.insert(key).second) continue;
      tracks.push_back({report_.albumId, std::move(key), track.playPath, track.title, PathUtf8(result.path.filename()),
                        result.bytes, date, report_.newIndexes[i]});
    }
    // The listed tracks fetched before.
    for (std::size_t i = 0; i < selected_.tracks.size(); ++i) {
      const Track& track = selected_.tracks[i];
      std::string key = ArchivePathOf(track.playPath);
      if (added.contains(key) || !inArchive(track.playPath)) continue;
      const auto record = recordOf.find(key);
      const FetchedTrack* known = record != recordOf.end() ? record->second : nullptr;
      std::string name;
      if (known && IsFileIn(subscription_.folder, known->fileName)) {
        name = known->fileName;
      } else if (const auto expected = TrackFileName(track, selected_.albumIndexes[i], report_.listed, options);
                 expected && IsFileIn(subscription_.folder, *expected)) {
        name = *expected;
      } else {
        continue;
      }
      const std::int64_t date = known ? known->fetchedAt : ModifiedAt(subscription_.folder / Utf8Path(name));
      added.insert(key);
      tracks.push_back({report_.albumId, std::move(key), track.playPath, track.title, std::move(name), 0, date,
                        selected_.albumIndexes[i]});
    }
    // Tracks the listing did not show this time (a page failed, the album dropped them, the
    // selection changed) that the state and the archive both have.
    for (const FetchedTrack& track : recorded) {
      if (!added.contains(track.trackKey) && inArchive(track.playPath)) tracks.push_back(track);
    }
    return tracks;
  }

  SyncReport Finish() {
    if (report_.outcome == SyncOutcome::Synced) {
      if (stop_.stop_requested()) {
        report_.outcome = SyncOutcome::Cancelled;
      } else if (report_.failed > 0 || PagesFailed(listing_) || !report_.problem.empty()) {
        report_.outcome = SyncOutcome::Failed;
      }
    }
    if (settings_.dryRun) return std::move(report_);
    run_.endedAt = Now();
    run_.outcome = report_.outcome;
    run_.listed = report_.listed;
    run_.newTracks = static_cast<int>(report_.newTracks.size());
    run_.fetched = report_.fetched;
    run_.failed = report_.failed;
    if (!report_.problem.empty()) run_.reason += (run_.reason.empty() ? "" : "; ") + report_.problem;
    if (std::string error = state_.RecordRun(run_); !error.empty()) {
      AddProblem(report_, error);
      if (report_.outcome == SyncOutcome::Synced) report_.outcome = SyncOutcome::Failed;
    }
    return std::move(report_);
  }

  const Subscription& subscription_;
  SyncState& state_;
  const SyncSettings& settings_;
  SyncEvents& events_;
  std::stop_token stop_;
  SyncReport report_;
  SyncRun run_;
  AlbumLock lock_;
  Listing listing_;
  AlbumTracks selected_;             // the tracks of the listing the subscription takes
  std::vector<std::int64_t> dates_;  // of each new track, in the feed
  std::optional<DownloadArchive> archive_;
  std::optional<NameRules> names_;  // decided on first use
  bool toldWaiting_ = false;
};

}  // namespace

SyncReport SyncAlbum(const Subscription& subscription, SyncState& state, const SyncSettings& settings,
                     SyncEvents& events, std::stop_token stop) {
  try {
    return AlbumSync(subscription, state, settings, events, std::move(stop)).Run();
  } catch (const std::exception& e) {
    SyncReport report;
    report.albumId = subscription.albumId;
    report.folder = subscription.folder;
    report.outcome = SyncOutcome::Failed;
    report.problem = std::string{"unexpected error: "} + e.what();
    return report;
  }
}

}  // namespace ombrik
