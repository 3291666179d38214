#include "sync/sync.h"

#include <chrono>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "album/selection.h"
#include "catalogue/album_link.h"
#include "download/archive.h"
#include "download/name_format.h"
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
  const std::string what =
      settings.describeArchiveFailure
          ? settings.describeArchiveFailure(failure)
          : "archive error " + std::to_string(static_cast<int>(failure.error)) +
                (failure.systemError != 0 ? std::string{" ("} + std::strerror(failure.systemError) + ")"
                                          : std::string{});
  return "archive " + file.string() + ": " + what;
}

void AddProblem(SyncReport& report, const std::string& problem) {
  if (problem.empty()) return;
  if (!report.problem.empty()) report.problem += "; ";
  report.problem += problem;
}

// Passes the download's events on, and records each fetched track in the state as soon as it
// has its name, so that a crash later in the run loses none of them.
class RecordingEvents final : public ForwardDownloadEvents<DownloadEvents> {
 public:
  RecordingEvents(SyncEvents& events, SyncState& state, SyncReport& report, const SyncSettings& settings)
      : events_(events), state_(state), report_(report), settings_(settings) {}

  void TrackFinished(std::size_t track, const TrackReport& result) override {
    if (result.outcome == TrackOutcome::Fetched && track < report_.newTracks.size()) {
      const Track& t = report_.newTracks[track];
      const FetchedTrack fetched{report_.albumId, ArchivePathOf(t.playPath),       t.playPath,
                                 t.title,         result.path.filename().string(), result.bytes,
                                 Now(),           report_.newIndexes[track]};
      AddProblem(report_, state_.RecordFetched(fetched));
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
  SyncState& state_;
  SyncReport& report_;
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
      const std::vector<FetchedTrack> tracks = state_.FetchedTracks(report_.albumId);
      AddProblem(report_, WriteFeed(subscription_.folder, channel, tracks));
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
    if (settings_.dryRun && !std::filesystem::exists(file, ec)) return true;
    if (!settings_.dryRun) {
      std::filesystem::create_directories(subscription_.folder, ec);
      if (ec) return Problem("cannot create the folder " + subscription_.folder.string() + ": " + ec.message());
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
    const SelectedTracks selected = SelectTracks(listing_.tracks, items);
    for (std::size_t i = 0; i < selected.tracks.size(); ++i) {
      const Track& track = selected.tracks[i];
      if (archive_ && archive_->Contains(report_.albumId, track.playPath)) continue;
      report_.newTracks.push_back(track);
      report_.newIndexes.push_back(selected.albumIndexes[i]);
    }
    return true;
  }

  void Fetch() {
    if (report_.newTracks.empty()) return;
    DownloadOptions options = settings_.download;
    if (subscription_.filename) options.nameFormat = subscription_.filename->value;
    options.embedTags = subscription_.embedMetadata;
    options.tagAlbum = subscription_.album;
    options.tagArtist = subscription_.artist;
    options.albumId = report_.albumId;
    options.albumIndexes = report_.newIndexes;
    options.albumTracks = report_.listed;
    options.archive = archive_ ? &*archive_ : nullptr;

    events_.FetchStarting(report_.newTracks, report_.newIndexes, report_.listed);
    RecordingEvents recording(events_, state_, report_, settings_);
    report_.reports = DownloadTracks(report_.newTracks, subscription_.folder, options, recording, stop_);
    for (std::size_t i = 0; i < report_.reports.size(); ++i) {
      const TrackReport& result = report_.reports[i];
      if (result.outcome == TrackOutcome::Fetched) ++report_.fetched;
      // A track the stop kept from running did not fail; the run says it was cancelled.
      if (result.outcome != TrackOutcome::Failed || result.failure.cause == FailureCause::Cancelled) continue;
      ++report_.failed;
      run_.failures.push_back({report_.newTracks[i].title, Describe(settings_, result.failure)});
    }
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
  std::optional<DownloadArchive> archive_;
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
