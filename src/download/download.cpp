#include "download/download.h"

#include <utility>

namespace ombrik {
namespace {

// Room a numbered name takes beyond the plain one: "(99)".
constexpr std::size_t kNumberSuffixBytes = 4;

// The tracks of one download, handed to the fetcher one by one as it has room.
class TrackRun : public FetchEvents {
 public:
  TrackRun(std::span<const Track> tracks, const std::filesystem::path& folder, const DownloadOptions& options,
           DownloadEvents& events)
      : tracks_(tracks), folder_(folder), options_(options), events_(events), reports_(tracks.size()) {
    for (TrackReport& report : reports_) report.failure = MakeFailure(FailureCause::Cancelled);
  }

  std::optional<FetchJob> NextJob() override {
    while (next_ < tracks_.size()) {
      const std::size_t i = next_++;
      const Track& track = tracks_[i];
      const std::size_t reserve = options_.existing == ExistingFileMode::NumberedName ? kNumberSuffixBytes : 0;
      const std::string name = TrackFileName(track.number, track.title, track.playPath, reserve);
      if (name.empty()) {
        TrackReport& skipped = reports_[i];
        skipped = {};
        skipped.outcome = TrackOutcome::Skipped;
        events_.TrackFinished(i, skipped);
        continue;
      }
      trackOfJob_.push_back(i);
      // Joined as text, not with path's operator/, so that the path is the folder as given, "/"
      // and the name, whatever the folder ends in; no folder is the current one.
      std::filesystem::path path = folder_.empty() ? std::filesystem::path(name) : std::filesystem::path(folder_.native() + "/" + name);
      return FetchJob{track.playPath, std::move(path), options_.existing};
    }
    return std::nullopt;
  }

  void Started(int job, const std::filesystem::path& target) override { events_.TrackStarted(TrackOf(job), target); }
  void Progress(int job, std::int64_t received, std::int64_t total) override {
    events_.TrackBytes(TrackOf(job), received, total);
  }
  void Waiting(int job, int failedTries, std::chrono::milliseconds pause, const Failure& why) override {
    events_.TrackWaiting(TrackOf(job), failedTries, pause, why);
  }
  void Finished(int job, const TrackReport& report) override {
    reports_[TrackOf(job)] = report;
    events_.TrackFinished(TrackOf(job), report);
  }

  std::vector<TrackReport> TakeReports() { return std::move(reports_); }

 private:
  std::size_t TrackOf(int job) const { return trackOfJob_[static_cast<std::size_t>(job)]; }

  std::span<const Track> tracks_;
  const std::filesystem::path& folder_;
  const DownloadOptions& options_;
  DownloadEvents& events_;
  std::vector<TrackReport> reports_;
  std::size_t next_ = 0;
  std::vector<std::size_t> trackOfJob_;
};

}  // namespace

std::vector<TrackReport> DownloadTracks(std::span<const Track> tracks, const std::filesystem::path& folder,
                                        const DownloadOptions& options, DownloadEvents& events, std::stop_token stop) {
  TrackRun run(tracks, folder, options, events);
  FetchFiles(run, options.fetch, std::move(stop));
  return run.TakeReports();
}

}  // namespace ombrik
