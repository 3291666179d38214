// What a listing and a download tell, shown on a terminal: lines on standard error (the
// program's texts, with the reason of a failure in English after them), the list on standard
// output, and while tracks download, a live line per running transfer and an overall line under
// them when standard error is a terminal. Built on the core's typed events; display texts are
// printed, never read.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/listing.h"
#include "download/download.h"

namespace ombrik::cli {

struct TerminalSettings {
  std::FILE* err = stderr;
  bool quiet = false;
  bool liveProgress = false;  // redraw the running transfers' lines in place
  int width = 80;             // columns available for a live line
  // Where a download writes one JSON object per finished track; null for none.
  std::FILE* trackJson = nullptr;
};

// A message line on standard error, control characters shown escaped.
void PrintLine(std::FILE* err, const std::string& utf8);

// The listing: the caption, a line per page that gave nothing, each track handed on as its
// page is read (and not kept).
class ListingReport final : public ListingEvents {
 public:
  // `onTrack` (may be empty) gets each track with its 0-based place in the list.
  ListingReport(const TerminalSettings& settings, std::function<void(int place, const Track&)> onTrack);

  void CountRead(bool known, std::string_view count) override;
  void PageRead(int page, std::span<const Track> tracks) override;
  void PageFailed(int page, const Failure& why) override;

  // Tracks listed.
  int tracks() const { return tracks_; }

 private:
  TerminalSettings settings_;
  std::function<void(int, const Track&)> onTrack_;
  int tracks_ = 0;
};

// The download of some of the listed tracks.
class DownloadReport final : public DownloadEvents {
 public:
  // `tracks` are the tracks downloaded, `indexes` their 1-based places in the list of `listed`
  // tracks (what "[3/36]" counts); both must outlive the report.
  DownloadReport(const TerminalSettings& settings, std::span<const Track> tracks, std::span<const int> indexes,
                 int listed);

  void TrackStarted(std::size_t track, const std::filesystem::path& file) override;
  void TrackBytes(std::size_t track, std::int64_t received, std::int64_t total) override;
  void TrackWaiting(std::size_t track, int failedTries, std::chrono::milliseconds pause, const Failure& why) override;
  void TrackFinished(std::size_t track, const TrackReport& report) override;
  void ArchiveFailed(std::size_t track, const ArchiveFailure& why) override;

  // Clears the live lines; after the download.
  void End();
  // Stops the live display (a stop was requested); from any thread.
  void Silence() { silenced_ = true; }
  // A fetched track could not be recorded in the download archive.
  bool archiveFailed() const { return archiveFailed_; }

 private:
  struct Running {
    std::size_t track = 0;
    std::string path;  // UTF-8, shown
    std::int64_t received = 0;
    std::int64_t total = 0;
    std::chrono::steady_clock::time_point started;
    std::string waiting;  // "retry 1 in 2 s: HTTP 503" while a retry waits
  };

  void DrawLive(bool force);
  void ClearLive();
  void Line(const std::string& utf8);
  std::string Count(std::size_t track) const;

  TerminalSettings settings_;
  std::span<const Track> tracks_;
  std::span<const int> indexes_;
  int listed_;
  std::atomic<bool> silenced_ = false;
  bool archiveFailed_ = false;
  int finished_ = 0;
  std::int64_t bytesDone_ = 0;  // of finished tracks, this run's transfers only
  std::chrono::steady_clock::time_point runStarted_;
  std::vector<Running> running_;
  std::chrono::steady_clock::time_point lastDraw_;
  int liveLines_ = 0;
};

// "1.2 MiB", "512 B": a byte count for people.
std::string HumanBytes(std::int64_t bytes);
// Terminal columns of a UTF-8 text (East Asian wide characters count two).
int DisplayWidth(const std::string& utf8);

}  // namespace ombrik::cli
