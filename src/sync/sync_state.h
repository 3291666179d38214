// What sync has learned, kept in an SQLite database ($XDG_STATE_HOME/ombrik/state.sqlite by the
// front end's choice): every track it fetched and every run. Each call is one transaction,
// durable when it returns. It is history: what was fetched is decided by each folder's download
// archive and files, so a lost or damaged state costs no file and no feed item. Two processes
// may use the database at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ombrik {

struct FetchedTrack {
  std::string albumId;
  std::string trackKey;  // the play address's path (ArchivePathOf): the same across syncs
  std::string playPath;  // the play address as it was when fetched
  std::string title;
  std::string fileName;  // in the subscription's folder
  std::int64_t bytes = 0;
  std::int64_t fetchedAt = 0;  // seconds since the epoch
  int albumIndex = 0;          // its 1-based place in the album when fetched
};

enum class SyncOutcome {
  Synced,     // listed, and every new track fetched
  Failed,     // listed, but a track or a page failed
  NotListed,  // the service gave no list
  Skipped,    // another sync held the album
  Cancelled,  // stopped by a signal
};
std::string_view SyncOutcomeName(SyncOutcome outcome);  // "synced", "failed", "not listed", ...

struct TrackFailureRecord {
  std::string title;
  std::string reason;  // in English, as the command line shows it
};

struct SyncRun {
  std::int64_t id = 0;  // set when read back
  std::string albumId;
  std::int64_t startedAt = 0;  // seconds since the epoch
  std::int64_t endedAt = 0;
  SyncOutcome outcome = SyncOutcome::Synced;
  int listed = 0;     // tracks the album had
  int newTracks = 0;  // of them, not fetched before
  int fetched = 0;
  int failed = 0;
  std::string reason;  // why the album was not listed, in English; empty otherwise
  std::vector<TrackFailureRecord> failures;
};

struct AlbumState {
  int fetchedTracks = 0;
  // The last run that was not skipped (a skipped run only saw another sync at work).
  std::optional<std::int64_t> lastSyncAt;  // when it ended
  std::optional<SyncOutcome> lastOutcome;
};

class SyncState {
 public:
  // Opens (creating the file, its folder and its tables) the database. On failure, null and
  // `error` says why.
  static std::unique_ptr<SyncState> Open(const std::filesystem::path& file, std::string& error);
  ~SyncState();
  SyncState(const SyncState&) = delete;
  SyncState& operator=(const SyncState&) = delete;

  // Empty on success, else why it failed. A track fetched again replaces its record. The tracks
  // given together are written in one transaction (all or none). Not `durable`: the call does not
  // wait for the disk; the next durable record (the run's) makes the records lasting, and a crash
  // before it may lose them (while a sync runs, its folder's archive has its tracks).
  std::string RecordFetched(const FetchedTrack& track);
  std::string RecordFetched(std::span<const FetchedTrack> tracks, bool durable = true);
  std::string RecordRun(const SyncRun& run);

  // The album's fetched tracks, newest first.
  std::vector<FetchedTrack> FetchedTracks(std::string_view albumId) const;
  AlbumState StateOf(std::string_view albumId) const;
  // The album's last `limit` runs with their failures, newest first.
  std::vector<SyncRun> Runs(std::string_view albumId, int limit = 20) const;

 private:
  struct Db;
  explicit SyncState(std::unique_ptr<Db> db);
  std::unique_ptr<Db> db_;
};

}  // namespace ombrik
