// Fetching URLs into files, safely: each file is fetched into "<target>.part" beside the target,
// which replaces the target only after a complete, verified, flushed transfer. A transfer that
// fails or is interrupted leaves its bytes in the part file, and the next fetch of the same
// target continues it with a range request, provided the server's validator (ETag, else
// Last-Modified) still matches the one recorded when the part was started; anything else
// starts the file over from byte 0, so two versions are never spliced together.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "download/tags.h"
#include "download/target_name.h"
#include "download/windows_names.h"
#include "web/failure.h"
#include "web/network_settings.h"
#include "web/retry.h"

namespace ombrik {

// What became of one file, or one track.
enum class TrackOutcome {
  Fetched,    // written (or completed from an earlier try's part file)
  Kept,       // already there, and the run was told to keep such files
  Skipped,    // its play address names no file
  InArchive,  // the download archive has it from an earlier run: not fetched again
  Failed,     // see the failure; Cancelled when the run was stopped first
};

struct TrackReport {
  TrackOutcome outcome = TrackOutcome::Failed;
  std::filesystem::path path;                 // the file written or kept (number mode: the name it chose);
                                              // for a failure, the file that was meant
  Failure failure;                            // why it failed
  std::int64_t bytes = 0;                     // the file's size
  std::int64_t resumedFrom = 0;               // bytes an earlier, interrupted try had already saved
  int tries = 0;                              // transfers made for it
  std::optional<bool> tagged;                 // when tags were asked for: whether the file took them
  Untagged untagged = Untagged::NotReadable;  // why not, when tagged is false

  // Nothing more to do for it: fetched, kept as it was, or fetched by an earlier run.
  bool ok() const {
    return outcome == TrackOutcome::Fetched || outcome == TrackOutcome::Kept || outcome == TrackOutcome::InArchive;
  }
};

struct FetchSettings {
  int jobs = 1;        // transfers at once
  RetryPolicy retry;   // for transient failures
  bool resume = true;  // continue a part file an earlier try left; false starts from zero
  NetworkSettings network;
  // Bytes a second that all running transfers receive together; 0: as fast as they come.
  std::int64_t maxBytesPerSecond = 0;
  // Whether two targets that differ only in case are one file, as under Windows' rule for
  // names: the run then never writes both at once. On Windows always.
  bool namesIgnoreCase = kBuiltForWindows;
};

struct FetchJob {
  std::string url;             // UTF-8; without "://" it gets "http://" in front; only http and https are read
  std::filesystem::path path;  // the target
  ExistingFileMode mode = ExistingFileMode::ReplaceExisting;
  // Written into the complete file before it takes its name; a file the tagger cannot read is
  // kept untagged.
  std::optional<TrackTags> tags;
};

// What a fetch of several files asks and tells its caller, always from the calling thread.
// Jobs are numbered from 0 in the order NextJob hands them out. With settings.jobs 1 they are
// finished (Finished) in that order, each after every job before it, whether it was fetched,
// failed, or ended without a transfer (kept, target or scheme refused, no part file). With more,
// they are finished in the order they end, one that needs no transfer as soon as it is taken
// up (which may be ahead of earlier jobs still under way). The handlers run inside the
// transfer loop, between two turns of the connections: they must not block, or every running
// transfer stalls with them (and a server may drop it as silent).
class FetchEvents {
 public:
  virtual ~FetchEvents() = default;
  // The next file, or nullopt when there is none. Asked ahead of the transfer slots, a few at a
  // time, so that their part files are made together: at most settings.jobs + 48 jobs are
  // between NextJob and their Finished (waiting for a slot, transferring, or being flushed and
  // renamed). A fetched file being flushed and renamed holds no slot, so later jobs run, one
  // slot too, before its Finished. Never asked after a stop request.
  virtual std::optional<FetchJob> NextJob() = 0;
  // The job's transfer begins (its target is chosen and its part file open).
  virtual void Started(int /*job*/, const std::filesystem::path& /*target*/) {}
  virtual void Progress(int /*job*/, std::int64_t /*received*/, std::int64_t /*total*/) {}
  virtual void Waiting(int /*job*/, int /*failedTries*/, std::chrono::milliseconds /*pause*/, const Failure& /*why*/) {}
  // Outcome Fetched comes only once the file has its name and the folder holding that name has
  // been flushed: the file stays whole after a crash or a power loss.
  virtual void Finished(int job, const TrackReport& report) = 0;
  // Ends a group of Finished calls that came together (the files of one folder flush), before the
  // run waits again: what records fetched files (a download archive) can write them at once.
  virtual void FinishedGroupEnd() {}
  // Asked before a job's transfer begins (before its Started), and again while it answers true:
  // no job starts meanwhile, while the transfers under way go on and finish. Part files may
  // still be made ahead. The run asks again within 50 ms, so a caller that lifts the hold from
  // another thread needs no way to wake it.
  virtual bool HoldNewJobs() { return false; }
};

// Fetches every job NextJob gives, up to settings.jobs at once on one connection cache,
// retrying transient failures by the policy. Part files are made, and finished files flushed
// (each by itself, or a batch by one flush of their file system) and renamed, on threads of
// their own while the other transfers go on, and their folders flushed once for all the renames
// that ended before; at most settings.jobs + 48 jobs are under way at once, beyond which no new
// job begins. Returns when every job has finished, or soon after a
// stop request: the running jobs finish as cancelled, their part files kept, and files already
// handed over for their rename are still renamed and reported. No thread outlives the call.
void FetchFiles(FetchEvents& events, const FetchSettings& settings, std::stop_token stop = {});

// One file. Outcome Fetched, Kept (KeepExisting and the file exists) or Failed.
using FetchProgress = std::function<void(std::int64_t received, std::int64_t total)>;
[[nodiscard]] TrackReport FetchFile(const std::string& url, const std::filesystem::path& path, ExistingFileMode mode,
                                    const FetchSettings& settings = {}, const FetchProgress& progress = {},
                                    std::stop_token stop = {});

}  // namespace ombrik
