#include "download/download.h"

#include <deque>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "platform/utf8_path.h"

namespace ombrik {
namespace {

// Room a numbered name takes beyond the plain one: "(99)".
constexpr std::size_t kNumberSuffixBytes = 4;

// The track's file name by the options' format and `rules`, shortened to fit `room`; nullopt
// when there is none.
std::optional<std::string> RenderName(const Track& track, const std::string& ext, int albumIndex, int albumTracks,
                                      const DownloadOptions& options, NameRules rules, std::size_t room) {
  return options.nameFormat.Render({.number = track.number,
                                    .index = albumIndex,
                                    .count = albumTracks,
                                    .title = SanitizeFileName(track.title),
                                    .ext = ext,
                                    .album = options.albumId},
                                   room, rules);
}

// The room a name has: a numbered name keeps room for its "(99)".
std::size_t NameRoom(const DownloadOptions& options) {
  return FileNameRoom(options.existing == ExistingFileMode::NumberedName ? kNumberSuffixBytes : 0);
}

// The report of a track that ends before any transfer.
TrackReport EndedEarly(TrackOutcome outcome, Failure failure = {}, std::filesystem::path path = {}) {
  TrackReport report;
  report.outcome = outcome;
  report.failure = std::move(failure);
  report.path = std::move(path);
  return report;
}

// The tracks of one download, handed to the fetcher one by one as it has room.
class TrackRun : public FetchEvents {
 public:
  TrackRun(std::span<const Track> tracks, const std::filesystem::path& folder, const DownloadOptions& options,
           DownloadEvents& events)
      : tracks_(tracks),
        folder_(folder),
        options_(options),
        rules_(DecideNameRules(options.names, folder)),
        events_(events),
        reports_(tracks.size()) {
    for (TrackReport& report : reports_) report.failure = MakeFailure(FailureCause::Cancelled);
  }

  std::optional<FetchJob> NextJob() override {
    while (next_ < tracks_.size()) {
      const std::size_t i = next_++;
      const Track& track = tracks_[i];
      if (options_.archive && options_.archive->Contains(options_.albumId, track.playPath)) {
        ReportInPlace(i, EndedEarly(TrackOutcome::InArchive));
        continue;
      }
      const std::optional<std::string> ext = PlayPathExtension(track.playPath);
      if (!ext) {
        ReportInPlace(i, EndedEarly(TrackOutcome::Skipped));
        continue;
      }
      std::optional<std::string> name = Name(i, *ext, NameRoom(options_));
      if (!name) {
        // Too long for the file system even without its title, or nothing a file can be named.
        const bool tooLong = Name(i, *ext, std::numeric_limits<std::size_t>::max()).has_value();
        ReportInPlace(i,
                      EndedEarly(TrackOutcome::Failed,
                                 tooLong ? MakeFailure(FailureCause::NameTooLong)
                                         : MakeFailure(FailureCause::Other, "the file name format gives it no name")));
        continue;
      }
      // Joined as text, not with path's operator/, so that the path is the folder as given, then
      // the name; no folder is the current one.
      std::filesystem::path path = Utf8Path(JoinUtf8(PathUtf8(folder_), *name));
      if (options_.existing != ExistingFileMode::NumberedName) {
        const auto [earlier, fresh] = names_.emplace(NameKey(*name, FollowsWindowsRule(rules_)), i);
        if (!fresh) {
          ReportInPlace(i, EndedEarly(TrackOutcome::Failed,
                                      MakeFailure(FailureCause::NameClash, tracks_[earlier->second].number), path));
          continue;
        }
      }
      trackOfJob_.push_back(i);
      underWay_.insert(i);
      FetchJob job{track.playPath, std::move(path), options_.existing, std::nullopt};
      if (options_.embedTags) {
        job.tags = TrackTags{track.title, Index(i), Count(), options_.tagAlbum, options_.tagArtist};
      }
      return job;
    }
    return std::nullopt;
  }

  void Started(int job, const std::filesystem::path& target) override {
    started_.insert(TrackOf(job));
    events_.TrackStarted(TrackOf(job), target);
  }
  void Progress(int job, std::int64_t received, std::int64_t total) override {
    events_.TrackBytes(TrackOf(job), received, total);
  }
  void Waiting(int job, int failedTries, std::chrono::milliseconds pause, const Failure& why) override {
    events_.TrackWaiting(TrackOf(job), failedTries, pause, why);
  }
  bool HoldNewJobs() override { return events_.HoldNewTracks(); }
  // Held until the group ends, so that the archive records the group's fetched tracks at once.
  void Finished(int job, const TrackReport& report) override { ended_.emplace_back(TrackOf(job), report); }

  // The group's fetched files have their names and their folder is flushed: they go into the
  // archive now (one write, one flush), then every track of the group is reported.
  NameRules rules() const { return rules_; }

  void FinishedGroupEnd() override {
    if (options_.archive) {
      std::vector<std::size_t> fetched;
      std::vector<std::string_view> addresses;
      for (const auto& [track, report] : ended_) {
        if (report.outcome != TrackOutcome::Fetched) continue;
        fetched.push_back(track);
        addresses.push_back(tracks_[track].playPath);
      }
      const std::vector<ArchiveFailure> failures = options_.archive->AddAll(options_.albumId, addresses);
      for (std::size_t i = 0; i < fetched.size(); ++i) {
        if (failures[i].failed()) events_.ArchiveFailed(fetched[i], failures[i]);
      }
    }
    for (auto& [track, report] : ended_) {
      underWay_.erase(track);
      // Begun ahead but never reached before a stop: no news, as for the tracks not begun.
      if (report.failure.cause != FailureCause::Cancelled || started_.contains(track)) Report(track, std::move(report));
      ReportWaiting();
    }
    ended_.clear();
  }

  // Once the fetch has returned, every track handed out has been reported.
  std::vector<TrackReport> TakeReports() {
    underWay_.clear();
    ReportWaiting();
    return std::move(reports_);
  }

 private:
  std::size_t TrackOf(int job) const { return trackOfJob_[static_cast<std::size_t>(job)]; }

  void Report(std::size_t track, TrackReport report) {
    reports_[track] = std::move(report);
    events_.TrackFinished(track, reports_[track]);
  }

  // A track that ended before its transfer (it is asked for ahead of the transfers) is reported
  // once every track handed out before it has been: at one transfer at a time, in its place.
  void ReportInPlace(std::size_t track, TrackReport report) {
    waiting_.emplace_back(track, std::move(report));
    ReportWaiting();
  }
  void ReportWaiting() {
    while (!waiting_.empty() && (underWay_.empty() || *underWay_.begin() > waiting_.front().first)) {
      auto [track, report] = std::move(waiting_.front());
      waiting_.pop_front();
      Report(track, std::move(report));
    }
  }

  // The track's 1-based place in the album, and the album's tracks.
  int Index(std::size_t i) const {
    return i < options_.albumIndexes.size() ? options_.albumIndexes[i] : static_cast<int>(i) + 1;
  }
  int Count() const { return options_.albumTracks > 0 ? options_.albumTracks : static_cast<int>(tracks_.size()); }

  std::optional<std::string> Name(std::size_t i, const std::string& ext, std::size_t room) const {
    return RenderName(tracks_[i], ext, Index(i), Count(), options_, rules_, room);
  }

  std::span<const Track> tracks_;
  const std::filesystem::path& folder_;
  const DownloadOptions& options_;
  const NameRules rules_;  // the folder's need, decided once for the run
  DownloadEvents& events_;
  std::vector<TrackReport> reports_;
  std::vector<std::pair<std::size_t, TrackReport>> ended_;  // finished, not yet reported
  std::set<std::size_t> started_;                           // tracks whose transfer began
  std::set<std::size_t> underWay_;                          // tracks handed out for a transfer, not yet reported
  // Tracks that ended before a transfer, in their order, waiting for those handed out before them.
  std::deque<std::pair<std::size_t, TrackReport>> waiting_;
  std::size_t next_ = 0;
  std::vector<std::size_t> trackOfJob_;
  // Names given so far (as the file system compares them), and to which track.
  std::map<std::string, std::size_t> names_;
};

}  // namespace

std::optional<std::string> TrackFileName(const Track& track, int albumIndex, int albumTracks,
                                         const DownloadOptions& options) {
  const std::optional<std::string> ext = PlayPathExtension(track.playPath);
  if (!ext) return std::nullopt;
  return RenderName(track, *ext, albumIndex, albumTracks, options, options.names, NameRoom(options));
}

std::vector<TrackReport> DownloadTracks(std::span<const Track> tracks, const std::filesystem::path& folder,
                                        const DownloadOptions& options, DownloadEvents& events, std::stop_token stop) {
  TrackRun run(tracks, folder, options, events);
  FetchSettings fetch = options.fetch;
  fetch.namesIgnoreCase = FollowsWindowsRule(run.rules());
  FetchFiles(run, fetch, std::move(stop));
  return run.TakeReports();
}

}  // namespace ombrik
