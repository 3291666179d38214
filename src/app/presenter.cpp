#include "app/presenter.h"

#include "frontend/reasons.h"
#include "frontend/texts.h"

namespace ombrik {
namespace {

// The controls a download disables, in order, and enables again in the same order.
constexpr Control kRunControls[] = {Control::按钮_下载, Control::编辑框_下载目录, Control::按钮_提取音频列表,
                                    Control::编辑框_URL, Control::按钮_浏览下载目录};

}  // namespace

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
  if (started) DownloadTracks(tracks_, folder, options, *this, stop);
  EndDownload(started, stop.stop_requested());
}

void Presenter::BeginExtraction(WindowView& view) {
  view_ = &view;
  tracks_.clear();
  tracks_.shrink_to_fit();
  view_->ClearRows();
}

void Presenter::EndExtraction(const Listing& listing) {
  if (listing.status == ListingStatus::NoAlbumId)
    view_->ShowMessage(std::string(texts::kNoAlbumId), "错误", MessageIcon::Error);
}

void Presenter::CountRead(bool, std::string_view count) { view_->SetCaption(texts::ListCaption(count)); }

void Presenter::PageRead(int, std::span<const Track> tracks) {
  tracks_.insert(tracks_.end(), tracks.begin(), tracks.end());
  view_->AppendRows(tracks);
}

void Presenter::PageFailed(int page, const Failure&) {
  // The probe for the track count shows no box: its caption says it all.
  if (page > 0) view_->ShowMessage(std::string(texts::kPageNotJson), "信息", MessageIcon::Error);
}

bool Presenter::BeginDownload(WindowView& view, const std::string& folder) {
  view_ = &view;
  SetRunControlsEnabled(false);
  done_ = 0;
  if (folder.empty()) {
    view_->ShowMessage(std::string(texts::kFolderEmpty), "", MessageIcon::Error);
    return false;
  }
  view_->SetProgress(0);
  view_->ShowProgress();
  return true;
}

void Presenter::TrackFinished(std::size_t track, const TrackReport& report) {
  const std::size_t place = track + 1;
  if (report.ok()) {
    view_->SetStatus(texts::DownloadingStatus(place, report.path.native()));
    view_->SetProgress(static_cast<int>(static_cast<double>(place) * 100.0 / static_cast<double>(tracks_.size())));
    ++done_;
  } else if (report.outcome == TrackOutcome::Failed && report.failure.cause != FailureCause::Cancelled) {
    // The user stopped the run: that is no news about this track.
    view_->ShowMessage(texts::DownloadFailed(report.path.native(), tracks_[track].playPath) + "\r\n原因：" +
                           DescribeInChinese(report.failure),
                       "", MessageIcon::Error);
  }
}

void Presenter::EndDownload(bool started, bool stopped) {
  // Complete: a folder was given, the list held tracks, and every one of them was walked.
  if (started && !tracks_.empty() && !stopped) {
    view_->SetStatus(texts::DownloadedStatus(done_));
    view_->ShowMessage(std::string(texts::kAllDone), "", MessageIcon::Information);
  } else {
    view_->SetStatus(std::string(texts::kDownloadInterrupted));
  }
  SetRunControlsEnabled(true);
}

void Presenter::SetRunControlsEnabled(bool enabled) {
  for (Control c : kRunControls) view_->SetEnabled(c, enabled);
}

}  // namespace ombrik
