/*
 * Picks which of an album's listed tracks a run takes and downloads them as one job.
 * ChooseAlbumTracks selects by the item selection and drops tracks the archive already records.
 * DownloadAlbum passes the album's id, places and size into the options, runs DownloadTracks, and
 * tallies its reports.
 */
#include "download/album_download.h"

#include <utility>

namespace ombrik {

AlbumTracks ChooseAlbumTracks(const std::string& albumId, std::span<const Track> album,
                              const std::optional<ItemSelection>& items, const DownloadArchive* leaveOut) {
  SelectedTracks selected = SelectTracks(album, items);
  AlbumTracks chosen{albumId, static_cast<int>(album.size()), {}, {}};
  for (std::size_t i = 0; i < selected.tracks.size(); ++i) {
    // Track and place are pushed together, so the two vectors stay aligned index by index.
    if (leaveOut && leaveOut->Contains(albumId, selected.tracks[i].playPath)) continue;
    chosen.tracks.push_back(std::move(selected.tracks[i]));
    chosen.albumIndexes.push_back(selected.albumIndexes[i]);
  }
  return chosen;
}

AlbumDownload DownloadAlbum(const AlbumTracks& chosen, const std::filesystem::path& folder, DownloadOptions options,
                            DownloadEvents& events, std::stop_token stop) {
  // These overwrite any album values the caller's options held.
  options.albumId = chosen.albumId;
  options.albumIndexes = chosen.albumIndexes;
  options.albumTracks = chosen.albumSize;
  AlbumDownload result;
  result.reports = DownloadTracks(chosen.tracks, folder, options, events, std::move(stop));
  for (const TrackReport& report : result.reports) {
    if (report.outcome == TrackOutcome::Fetched) ++result.fetched;
    if (report.ok()) {
      ++result.there;
    } else if (report.outcome == TrackOutcome::Failed) {
      // Only Failed outcomes are split into cancelled or failed; a report that is neither ok() nor
      // Failed adds to neither count.
      ++(report.failure.cause == FailureCause::Cancelled ? result.cancelled : result.failed);
    }
  }
  return result;
}

}  // namespace ombrik
