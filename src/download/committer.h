// Flushes and renames finished part files on a few threads of its own, so that the transfers go
// on while the disk writes. It touches nothing of a commit but its part file and its outcome;
// the run's thread takes the ended commits back and reports them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "download/part_file.h"
#include "download/tags.h"
#include "web/failure.h"

namespace ombrik {

// A complete, verified part file waiting for its tags, flush and rename, and how that ended.
struct PendingCommit {
  PartFile* part = nullptr;
  std::optional<TrackTags> tags;  // written into the file first, when there are any
  // Written by a committer thread, read once the commit has been taken back.
  Failure failure;
  std::optional<bool> tagged;
};

class Committer {
 public:
  // `beforeCommit` (may be empty) runs on a committer thread just before a file is flushed and
  // renamed; it must outlive the committer.
  Committer(int maxThreads, const std::function<void(const std::filesystem::path&)>& beforeCommit);
  ~Committer();
  Committer(const Committer&) = delete;
  Committer& operator=(const Committer&) = delete;

  // Readable while ended commits wait to be taken; -1 when it could not be made.
  int wakeFd() const { return wake_; }

  // Queues the commit; a thread is added while there is more work than idle threads.
  void Hand(PendingCommit& commit);
  // Waits until a commit has ended, at most the given time.
  void WaitForDone(std::chrono::milliseconds most);
  // The commits that have ended since the last call.
  std::vector<PendingCommit*> TakeDone();
  // Lets every queued commit end, then ends the threads.
  void Stop();

 private:
  void CommitOne(PendingCommit& commit);
  void Work();
  // With the lock held: the commit has ended; the run's thread is woken to take it, whether it
  // waits in the transfer loop (the eventfd) or for commits alone.
  void Done(PendingCommit& commit);

  const int maxThreads_;
  const std::function<void(const std::filesystem::path&)>& beforeCommit_;
  const int wake_;
  std::mutex mutex_;
  std::condition_variable work_;   // todo_ has work, or stop_
  std::condition_variable ended_;  // done_ has a commit
  std::deque<PendingCommit*> todo_;
  std::vector<PendingCommit*> done_;
  int idle_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace ombrik
