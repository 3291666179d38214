// Downloading an album's tracks into a folder: each track under its number, cleaned title and
// the extension of its play address. Cancellable, and reporting through typed events only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stop_token>
#include <vector>

#include "album/track.h"
#include "download/file_fetch.h"

namespace ombrik {

struct DownloadOptions {
  ExistingFileMode existing = ExistingFileMode::ReplaceExisting;
  // Transfers at once, retries, resume, network.
  FetchSettings fetch;
};

// What a download tells as it goes, from the thread that runs it. Tracks are numbered by their
// place in the span given (0-based). Tracks are started in order; with more than one transfer
// at once they finish, and are reported, in the order they end.
class DownloadEvents {
 public:
  virtual ~DownloadEvents() = default;
  virtual void TrackStarted(std::size_t /*track*/, const std::filesystem::path& /*file*/) {}
  // Bytes of the track's file so far and its size (0 while unknown); called often.
  virtual void TrackBytes(std::size_t /*track*/, std::int64_t /*received*/, std::int64_t /*total*/) {}
  // A try failed and the next one follows after the pause.
  virtual void TrackWaiting(std::size_t /*track*/, int /*failedTries*/, std::chrono::milliseconds /*pause*/,
                            const Failure& /*why*/) {}
  virtual void TrackFinished(std::size_t /*track*/, const TrackReport& /*report*/) {}
};

// Downloads the tracks into `folder` (which must exist). One report per track, in the order of
// the span; a track the run did not reach before a stop request is reported Failed with cause
// Cancelled (and no event).
std::vector<TrackReport> DownloadTracks(std::span<const Track> tracks, const std::filesystem::path& folder,
                                        const DownloadOptions& options, DownloadEvents& events,
                                        std::stop_token stop = {});

}  // namespace ombrik
