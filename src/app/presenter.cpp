#include "app/presenter.h"

#include "frontend/reasons.h"
#include "frontend/texts.h"
#include "platform/utf8_path.h"

namespace ombrik {

void Presenter::RunExtraction(WindowView& view, std::string_view link, const ListingOptions& options,
                              std::stop_token stop) {
  BeginExtraction(view);
  ListingOptions passOn = options;
  passOn.keepTracks = false;  // the pages' tracks are kept here as they come
  EndExtraction(ListAlbum(link, passOn, *this, std::move(stop)));
}

void Presenter::RunDownload(WindowView& view, const std::string& folder, const DownloadOptions& options,
                            std::stop_token stop) {
  const bool started = BeginDownload(view, folder);
  // The reports come through TrackFinished as they are made; what the library answers at the
  // end is the same list.
  if (started)
    DownloadAlbum(ChooseAlbumTracks(albumId_, tracks_, std::nullopt), Utf8Path(folder), options, *this, stop);
  ShowAllWaiting(stop);
  EndDownload(started, stop.stop_requested());
}

void Presenter::BeginExtraction(WindowView& view) {
  view_ = &view;
  albumId_.clear();
  tracks_.clear();
  tracks_.shrink_to_fit();
  reports_.clear();  // they were of the tracks listed before
  view_->ClearTracks();
}

void Presenter::EndExtraction(const Listing& listing) {
  albumId_ = listing.albumId;
  if (listing.status == ListingStatus::NoAlbumId)
    view_->ShowError(std::string(texts::kNoAlbumId), std::string(texts::kErrorTitle));
}

void Presenter::CountRead(bool, std::string_view count) { view_->ShowListCaption(texts::ListCaption(count)); }

void Presenter::PageRead(int, std::span<const Track> tracks) {
  tracks_.insert(tracks_.end(), tracks.begin(), tracks.end());
  view_->AddTracks(tracks);
}

void Presenter::PageFailed(int page, const Failure&) {
  // The probe for the track count shows no box: its caption says it all.
  if (page > 0) view_->ShowError(std::string(texts::kPageNotJson), std::string(texts::kInformationTitle));
}

bool Presenter::BeginDownload(WindowView& view, const std::string& folder) {
  view_ = &view;
  view_->SetRunning(true);
  finished_ = 0;
  done_ = 0;
  reports_.clear();
  if (folder.empty()) {
    view_->ShowError(std::string(texts::kFolderEmpty), {});
    return false;
  }
  // Until the library reports a track, it reads as not reached, as the library's own list does.
  TrackReport notReached;
  notReached.failure = MakeFailure(FailureCause::Cancelled);
  reports_.assign(tracks_.size(), notReached);
  view_->ShowProgress(0);
  return true;
}

void Presenter::TrackFinished(std::size_t track, const TrackReport& report) {
  if (BoxOpen() || !waiting_.empty()) {
    waiting_.emplace_back(track, report);
    return;
  }
  ShowFinished(track, report);
}

bool Presenter::HoldNewTracks() {
  ShowWaiting();
  return BoxOpen();
}

void Presenter::ShowFinished(std::size_t track, const TrackReport& report) {
  reports_[track] = report;
  ++finished_;
  if (report.ok()) {
    view_->ShowStatus(texts::DownloadingStatus(track + 1, PathUtf8(report.path)));
    view_->ShowProgress(static_cast<int>(static_cast<double>(finished_) * 100.0 / static_cast<double>(tracks_.size())));
    ++done_;
  } else if (report.outcome == TrackOutcome::Failed && report.failure.cause != FailureCause::Cancelled) {
    // The user stopped the run: that is no news about this track. Otherwise the box holds back
    // the next tracks until the user has read it; the loop itself goes on meanwhile.
    box_ = std::make_shared<Box>();
    view_->OpenError(
        texts::DownloadFailedBox(PathUtf8(report.path), tracks_[track].playPath, DescribeInChinese(report.failure)), {},
        [box = box_] {
          const std::lock_guard lock(box->mutex);
          box->open = false;
          box->closed.notify_all();
        });
  }
}

bool Presenter::BoxOpen() const {
  if (!box_) return false;
  const std::lock_guard lock(box_->mutex);
  return box_->open;
}

void Presenter::ShowWaiting() {
  while (!waiting_.empty() && !BoxOpen()) {
    auto [track, report] = std::move(waiting_.front());
    waiting_.pop_front();
    ShowFinished(track, report);
  }
}

void Presenter::ShowAllWaiting(const std::stop_token& stop) {
  for (;;) {
    if (box_) {
      std::unique_lock lock(box_->mutex);
      // The window is closing: the box's answer no longer matters.
      if (!box_->closed.wait(lock, stop, [box = box_.get()] { return !box->open; })) break;
    }
    if (waiting_.empty()) return;
    ShowWaiting();
  }
  // Reports still waiting are kept in the list of reports, unshown.
  for (auto& [track, report] : waiting_) reports_[track] = std::move(report);
  waiting_.clear();
  box_.reset();
}

void Presenter::EndDownload(bool started, bool stopped) {
  // Complete: a folder was given, the list held tracks, and every one of them was walked.
  if (started && !tracks_.empty() && !stopped) {
    view_->ShowStatus(texts::DownloadedStatus(done_));
    view_->ShowNotice(std::string(texts::kAllDone));
  } else {
    view_->ShowStatus(std::string(texts::kDownloadInterrupted));
  }
  view_->SetRunning(false);
}

}  // namespace ombrik
