// Listing an album: from its link to its tracks, page by page, as the album track service
// answers them. Cancellable, and reporting through typed events only.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "album/track.h"
#include "web/failure.h"
#include "web/network_settings.h"
#include "web/retry.h"

namespace ombrik {

struct ListingOptions {
  // scheme://host[:port] of the album track service; empty: the built-in one.
  std::string apiOrigin;
  // Transient failures of a page request are tried again by this policy before the page counts
  // as failed.
  RetryPolicy retry;
  NetworkSettings network;
  // Page requests in flight at once, ahead of the page being read; 1 fetches one after the
  // other. Tracks, events and failures come out in page order either way.
  int pagesAtOnce = 4;
  // A pause after each page's answer before the next page is asked for (then one at a time),
  // for a service that turns clients away that ask too fast.
  std::chrono::milliseconds pauseBetweenPages{0};
  // Keep every track in the result; a front end that only passes pages on (a listing written
  // out as it comes) turns it off and holds no album in memory.
  bool keepTracks = true;
};

enum class ListingStatus {
  Listed,     // every page was asked for (some may have failed)
  NoAlbumId,  // the link names no album: empty, or made only of "/"
  Cancelled,  // stopped before the last page
};

// A page that gave no tracks, and why. Page 0 is the probe that asks for the track count.
struct PageFailure {
  int page = 0;
  Failure failure;
};

struct Listing {
  ListingStatus status = ListingStatus::Listed;
  std::string albumId;
  bool countKnown = false;  // the service's answer had a track count
  std::string count;        // the count as the service wrote it
  std::vector<Track> tracks;
  int tracksRead = 0;  // tracks passed on, kept or not
  std::vector<PageFailure> failedPages;
};

// The service gave no list: its answer had no track count, or every page it planned failed and
// none gave a track. A listing that read some pages but lost others did give one.
bool GaveNoList(const Listing& listing);
// A page after the count probe failed.
bool PagesFailed(const Listing& listing);

// Why a listing gave nothing to go on, as every front end tells it: the link named no album
// (BadAddress), the probe failed (its failure), its answer had no track count (Other), or every
// page failed (the first page's failure). Nullopt when the album was listed, perhaps with some
// pages missing, or the listing was cancelled.
std::optional<Failure> NoListFailure(const Listing& listing);
// The first page after the count probe that failed; null when none did.
const PageFailure* FirstFailedPage(const Listing& listing);

// What a listing tells as it goes, from the thread that runs it, in page order.
class ListingEvents {
 public:
  virtual ~ListingEvents() = default;
  // The probe's answer was read: the count as the service wrote it, empty when there was none.
  virtual void CountRead(bool /*known*/, std::string_view /*count*/) {}
  // The tracks a page added to the list. A page after the first that holds no track at all is
  // the service's end of the album: it ends the listing without news of its own.
  virtual void PageRead(int /*page*/, std::span<const Track> /*tracks*/) {}
  // A page gave nothing: its request failed after the retries, or its answer was no JSON.
  virtual void PageFailed(int /*page*/, const Failure& /*why*/) {}
};

// Lists the album the link names: the probe for the track count first, then every planned
// page. A page that fails is reported and the listing goes on.
Listing ListAlbum(std::string_view link, const ListingOptions& options, ListingEvents& events,
                  std::stop_token stop = {});

}  // namespace ombrik
