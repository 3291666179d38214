// An album's tracks as one job, the same for the window, the command line and sync: which of the
// listed tracks a run takes, their download with the album's id, places and size given to the
// names and tags, and what the run came to.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "album/selection.h"
#include "album/track.h"
#include "download/archive.h"
#include "download/download.h"

namespace ombrik {

// The tracks a run takes, with their places in the album.
struct AlbumTracks {
  std::string albumId;
  int albumSize = 0;  // tracks the album has
  std::vector<Track> tracks;
  std::vector<int> albumIndexes;  // each track's place in the album, 1-based
};

// The listed album's tracks that `items` picks (every track without it). With `leaveOut`, those
// the archive has are left out: a run that fetches only what is new.
AlbumTracks ChooseAlbumTracks(const std::string& albumId, std::span<const Track> album,
                              const std::optional<ItemSelection>& items, const DownloadArchive* leaveOut = nullptr);

struct AlbumDownload {
  std::vector<TrackReport> reports;  // one per track taken, in their order
  int fetched = 0;                   // written by this run
  int there = 0;                     // fetched, kept, or fetched by an earlier run
  int failed = 0;                    // failed for a reason of their own
  int cancelled = 0;                 // stopped, or not reached, after a stop request: no failure

  bool AllThere() const { return there == static_cast<int>(reports.size()); }
};

// Downloads the chosen tracks into `folder` as `options` says (transfers, retries, pace, name
// format, tags, archive); the album's id, the tracks' places and the album's size come from
// `chosen`.
AlbumDownload DownloadAlbum(const AlbumTracks& chosen, const std::filesystem::path& folder, DownloadOptions options,
                            DownloadEvents& events, std::stop_token stop = {});

}  // namespace ombrik
