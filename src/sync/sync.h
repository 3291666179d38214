// Keeping one subscribed album up to date: list it, fetch into its folder only the tracks not
// fetched before, record what happened, and rewrite its feed.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "album/track.h"
#include "catalogue/listing.h"
#include "download/download.h"
#include "sync/subscriptions.h"
#include "sync/sync_state.h"
#include "web/failure.h"

namespace ombrik {

// Each folder keeps its own download archive, so a file moved or renamed is not fetched again.
inline constexpr const char* kFolderArchiveName = ".ombrik-archive";

struct SyncSettings {
  ListingOptions listing;
  // Transfers at once, retries, resume, network, pace, what to do with existing files. The
  // subscription's own name format, tags, album id, places and the folder's archive are filled
  // in by the sync.
  DownloadOptions download;
  bool dryRun = false;                // list what would be fetched; fetch nothing, record nothing
  bool wait = true;                   // wait for another sync's hold on the album; false: skip it
  std::filesystem::path stateFolder;  // where the albums' lock files live (locks/<album>.lock)
  // Words for a failure, as the state keeps them (the front end's English reasons); empty: the
  // cause's number and the failure's detail.
  std::function<std::string(const Failure&)> describeFailure;
  // The same for a download archive that cannot be used; empty: its error's number.
  std::function<std::string(const ArchiveFailure&)> describeArchiveFailure;
};

// What a sync tells as it goes, from the thread that runs it: the listing's and the download's
// events, and its own.
class SyncEvents : public ListingEvents, public DownloadEvents {
 public:
  // Another sync holds the album; this one waits for it.
  virtual void WaitingForAlbum(const Subscription& /*subscription*/) {}
  // The tracks about to be fetched, with their places in the album and the album's size
  // (not called on a dry run, nor when there is nothing new).
  virtual void FetchStarting(std::span<const Track> /*tracks*/, std::span<const int> /*albumIndexes*/,
                             int /*albumTracks*/) {}
};

struct SyncReport {
  std::string albumId;
  std::filesystem::path folder;
  SyncOutcome outcome = SyncOutcome::Synced;
  Failure listingFailure;            // why the album was not listed (NotListed), or why a page failed
  int listed = 0;                    // tracks the album has
  std::vector<Track> newTracks;      // selected and not fetched before
  std::vector<int> newIndexes;       // their places in the album, 1-based
  std::vector<TrackReport> reports;  // one per new track; empty on a dry run
  int fetched = 0;
  int failed = 0;
  std::string problem;  // the archive, the state or the feed could not be written; empty if fine
};

// Syncs one album. Never throws; an album that cannot be listed, or whose tracks fail, says so
// in its report. The run is recorded in `state` (not on a dry run).
SyncReport SyncAlbum(const Subscription& subscription, SyncState& state, const SyncSettings& settings,
                     SyncEvents& events, std::stop_token stop = {});

}  // namespace ombrik
