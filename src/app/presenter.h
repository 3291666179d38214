// The window's behaviour, built only on what the album library tells: which texts, boxes and
// titles it shows, when it is running, the status texts, the progress, the caption, when a
// download counts as complete, and the failure boxes. It runs on the window's worker thread and
// holds the listed tracks and the last download's reports between runs; runs never overlap.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/window_view.h"
#include "catalogue/listing.h"
#include "download/album_download.h"

namespace ombrik {

class Presenter final : public ListingEvents, public DownloadEvents {
 public:
  // "提取音频列表": lists the album of `link` into the list.
  void RunExtraction(WindowView& view, std::string_view link, const ListingOptions& options, std::stop_token stop);
  // "下载": downloads every listed track into `folder`.
  void RunDownload(WindowView& view, const std::string& folder, const DownloadOptions& options, std::stop_token stop);

  // The runs in steps, around the events: what the two runs do before and after the library's
  // work. A recorded event stream between them shows what the window would. The view is the
  // run's until its end.
  void BeginExtraction(WindowView& view);
  void EndExtraction(const Listing& listing);
  // False when there is nothing to download (the folder box is empty: its box was shown).
  bool BeginDownload(WindowView& view, const std::string& folder);
  void EndDownload(bool started, bool stopped);

  // ListingEvents.
  void CountRead(bool known, std::string_view count) override;
  void PageRead(int page, std::span<const Track> tracks) override;
  void PageFailed(int page, const Failure& why) override;
  // DownloadEvents. A failed track's box holds back the next tracks until the user has closed
  // it, while a transfer under way goes on; what is reported meanwhile is shown after the box.
  void TrackFinished(std::size_t track, const TrackReport& report) override;
  bool HoldNewTracks() override;

  // The tracks the list shows.
  const std::vector<Track>& tracks() const { return tracks_; }
  // The last download's report of each listed track, in list order; a track it did not reach
  // reads Failed, cause Cancelled, as the library reports it. Empty before the first download
  // of the list, and after one that did not start.
  const std::vector<TrackReport>& reports() const { return reports_; }

 private:
  // A failure box, shared with its closing, which comes from the window's thread.
  struct Box {
    std::mutex mutex;
    std::condition_variable_any closed;
    bool open = true;
  };

  void ShowFinished(std::size_t track, const TrackReport& report);
  bool BoxOpen() const;
  // Shows what came while a box was open, until a failure opens the next box.
  void ShowWaiting();
  // Waits for the open box (not beyond a stop request), then shows what waited.
  void ShowAllWaiting(const std::stop_token& stop);

  WindowView* view_ = nullptr;
  std::string albumId_;                                      // of the tracks listed
  std::shared_ptr<Box> box_;                                 // the last box opened
  std::deque<std::pair<std::size_t, TrackReport>> waiting_;  // reported while a box was open
  std::vector<Track> tracks_;
  std::vector<TrackReport> reports_;
  int finished_ = 0;  // tracks of the download reported finished, whatever their outcome
  int done_ = 0;      // of those, the tracks that are there
};

}  // namespace ombrik
