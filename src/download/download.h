// Downloading an album's tracks into a folder: each track under its number, cleaned title and
// the extension of its play address. Cancellable, and reporting through typed events only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "album/track.h"
#include "download/archive.h"
#include "download/file_fetch.h"
#include "download/name_format.h"

namespace ombrik {

struct DownloadOptions {
  ExistingFileMode existing = ExistingFileMode::ReplaceExisting;
  // Transfers at once, retries, resume, network, pace.
  FetchSettings fetch;
  // How files are named, and what the format's fields take beyond the track itself.
  NameFormat nameFormat = NameFormat::Default();
  // Whether names follow Windows' rule: where the folder's file system needs it (the default,
  // decided once per run), or always. On Windows they always do.
  NameRules names = NameRules::FolderDecides;
  std::string albumId;            // {album}, and the archive's key
  std::vector<int> albumIndexes;  // {index} of each track given: its 1-based place in the album;
                                  // a track past its end: its place in the order given
  int albumTracks = 0;            // {count}; 0: the tracks given
  // Tags written into each fetched file before it takes its name: its title, its track number
  // ({index}/{count}), and album and artist when not empty.
  bool embedTags = false;
  std::string tagAlbum;
  std::string tagArtist;
  // Tracks recorded there are not fetched again (outcome InArchive); every track fetched is
  // recorded once its file has its name and the folder holding it is flushed, so that a crash
  // never leaves a track in the archive without its file. Null: no archive.
  DownloadArchive* archive = nullptr;
};

// What a download tells as it goes, from the thread that runs it. Tracks are numbered by their
// place in the span given (0-based). Tracks are started in order. With one transfer at a time
// every track is reported (TrackFinished) in that order, those that need no transfer too. With
// more, tracks are reported in the order they end; one that ends before any transfer because of
// the archive (InArchive), its play address (Skipped) or its name (a clash, or none) is reported
// only once every track before it has ended, while one that the fetcher ends without a transfer
// (Kept, its target or address refused, no part file) is reported as the fetcher takes it up,
// which may be ahead of earlier tracks still under way. The handlers run inside the transfer
// loop: one that blocks holds up every transfer of the download, so it must not block (hand the
// work to another thread, or wait only where no other transfer can run).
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
  // A fetched track could not be recorded in the archive (the file itself is there).
  virtual void ArchiveFailed(std::size_t /*track*/, const ArchiveFailure& /*why*/) {}
  // Asked on the run's thread before a track's transfer begins, and again while it answers
  // true: no further track starts meanwhile; transfers under way go on and are reported.
  virtual bool HoldNewTracks() { return false; }
};

// The name the download gives a track's file: the options' name format with the track's place in
// the album and the album's size, under the options' name rules, fitted to the file system
// (keeping room for "(99)" when numbered names were asked for). Nullopt when it has none: its
// play address names no file, or the format gives it nothing. The rules are taken as they are
// (FolderDecides as Plain): for a folder's names, decide them first (DecideNameRules).
std::optional<std::string> TrackFileName(const Track& track, int albumIndex, int albumTracks,
                                         const DownloadOptions& options);

// Downloads the tracks into `folder` (which must exist). One report per track, in the order of
// the span; a track the run did not reach before a stop request is reported Failed with cause
// Cancelled (and no event). Unless numbered names were asked for, a track whose name another
// track of the run already has fails (NameClash) rather than take that track's file.
std::vector<TrackReport> DownloadTracks(std::span<const Track> tracks, const std::filesystem::path& folder,
                                        const DownloadOptions& options, DownloadEvents& events,
                                        std::stop_token stop = {});

}  // namespace ombrik
