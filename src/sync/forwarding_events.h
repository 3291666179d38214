// Handlers that pass the listing's and the download's events on to another handler. A handler
// that wants some events for itself derives from these and overrides only those (calling the
// base to pass them on as well); every other event reaches the target unchanged.
//
// Every event of ListingEvents and DownloadEvents is forwarded here and nowhere else: an event
// added to either interface needs its one line here, and every forwarder then passes it on.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "catalogue/listing.h"
#include "download/download.h"

namespace ombrik {

// Passes every DownloadEvents event of `Base` (DownloadEvents, or a class derived from it) on to
// DownloadTarget(); while that is null, the events go nowhere.
template <typename Base>
class ForwardDownloadEvents : public Base {
 public:
  void TrackStarted(std::size_t track, const std::filesystem::path& file) override {
    if (DownloadEvents* target = DownloadTarget()) target->TrackStarted(track, file);
  }
  void TrackBytes(std::size_t track, std::int64_t received, std::int64_t total) override {
    if (DownloadEvents* target = DownloadTarget()) target->TrackBytes(track, received, total);
  }
  void TrackWaiting(std::size_t track, int failedTries, std::chrono::milliseconds pause, const Failure& why) override {
    if (DownloadEvents* target = DownloadTarget()) target->TrackWaiting(track, failedTries, pause, why);
  }
  void TrackFinished(std::size_t track, const TrackReport& report) override {
    if (DownloadEvents* target = DownloadTarget()) target->TrackFinished(track, report);
  }
  void ArchiveFailed(std::size_t track, const ArchiveFailure& why) override {
    if (DownloadEvents* target = DownloadTarget()) target->ArchiveFailed(track, why);
  }
  bool HoldNewTracks() override {
    DownloadEvents* target = DownloadTarget();
    return target != nullptr && target->HoldNewTracks();
  }

 protected:
  virtual DownloadEvents* DownloadTarget() = 0;
};

// The same for the ListingEvents events of `Base`, passed on to ListingTarget().
template <typename Base>
class ForwardListingEvents : public Base {
 public:
  void CountRead(bool known, std::string_view count) override {
    if (ListingEvents* target = ListingTarget()) target->CountRead(known, count);
  }
  void PageRead(int page, std::span<const Track> tracks) override {
    if (ListingEvents* target = ListingTarget()) target->PageRead(page, tracks);
  }
  void PageFailed(int page, const Failure& why) override {
    if (ListingEvents* target = ListingTarget()) target->PageFailed(page, why);
  }

 protected:
  virtual ListingEvents* ListingTarget() = 0;
};

}  // namespace ombrik
