// Writes, flushes and renames finished part files on threads of its own, so that the transfers go
// on while the disk writes, then flushes the folders that received them: a file counts as
// fetched only once the folder holding its new name is flushed. Files gather for one turn of
// flushes: it runs once a batch is full, once the oldest file has waited a while, or at once
// when asked (the run has nothing else to do). A file is flushed by itself on its thread, or,
// where the file system allows and the system has little else to write, the batch's files are
// flushed together by one flush of their file system: the kernel's own writeback then writes
// them, without a flush of the disk per file. Then they are renamed and their folders flushed.
// Such a flush reports a write error only once, and the error may be a later file's: after one
// has failed, every file of the run is flushed by itself.
// It touches nothing of a commit but its part file and its outcome; the run's thread takes the
// ended commits back and reports them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "download/commit_hooks.h"
#include "download/part_file.h"
#include "download/tags.h"
#include "platform/file_system_flush.h"
#include "web/failure.h"

namespace ombrik {

// A complete, verified part file waiting for its tags, flush, rename and folder flush, and how
// that ended.
struct PendingCommit {
  PartFile* part = nullptr;
  std::optional<TrackTags> tags;  // written into the file first, when there are any
  // Written by a committer thread, read once the commit has been taken back.
  Failure failure;
  std::optional<bool> tagged;
  Untagged untagged = Untagged::NotReadable;  // why, when tagged is false
  bool ended = false;                         // taken back by the run's thread
  bool onDisk = false;                        // flushed by itself; otherwise its file system's flush stands for it
};

class Committer {
 public:
  // The hooks (each may be empty) must outlive the committer. `wake` (when set) is called, from
  // any thread, whenever commits have ended, to wake the run's thread where it waits for its
  // transfers.
  Committer(int maxThreads, const CommitHooks& hooks, std::function<void()> wake = {});
  ~Committer();
  Committer(const Committer&) = delete;
  Committer& operator=(const Committer&) = delete;

  // To be called before a part file is made in the folder: its file system's flush may then
  // stand for the file's own (see FileSystemOf).
  void NoteFolder(const std::filesystem::path& folder) { FileSystemOf(folder); }
  // Queues the commit; a thread is added while there is more work than idle threads.
  void Hand(PendingCommit& commit);
  // Waits until a commit has ended, at most the given time; files waiting for their batch's
  // flush get it now.
  void WaitForDone(std::chrono::milliseconds most);
  // The commits that have ended since the last call: flushed, renamed and their folders
  // flushed, or failed.
  std::vector<PendingCommit*> TakeDone();
  // Lets every queued commit end, then ends the threads.
  void Stop();

 private:
  // Tags, writes and, unless its file system's flush may stand for it, flushes the file.
  void CommitOne(PendingCommit& commit);
  void Work();
  // With the lock held: whether the written files should be flushed and renamed now.
  bool FlushDue(std::chrono::steady_clock::time_point now) const;
  // With the lock held: flushes, renames and flushes the folders of the written files, batch
  // after batch, while due, unless another thread already does.
  void FlushBatches(std::unique_lock<std::mutex>& lock);
  void FlushBatch(const std::vector<PendingCommit*>& batch);
  // The file's data by itself, and the file system holding the folder (for the files that were
  // not): through the hook, when there is one.
  Failure FlushFile(PendingCommit& commit);
  Failure FlushFileSystem(const std::filesystem::path& folder);
  // The flush of the folder's file system, made before the part files made in it (it reports the
  // write errors since it was made); null where such a flush does not suit the file system.
  platform::FileSystemFlush* FileSystemOf(const std::filesystem::path& folder);
  // With the lock held: the commits have ended; the run's thread is woken to take them, whether
  // it waits in the transfer loop (the wake call) or for commits alone.
  void Done(const std::vector<PendingCommit*>& commits);

  const int maxThreads_;
  const CommitHooks& hooks_;
  const std::function<void()> wake_;
  std::mutex mutex_;
  std::condition_variable work_;   // todo_ has work, or stop_
  std::condition_variable ended_;  // done_ has a commit
  std::deque<PendingCommit*> todo_;
  std::vector<PendingCommit*> written_;  // written, waiting for their batch's flush and rename
  std::chrono::steady_clock::time_point oldestWritten_;
  bool hurry_ = false;     // the run waits for commits alone: flush what is written at once
  bool flushing_ = false;  // a thread is flushing a batch
  std::vector<PendingCommit*> done_;
  int idle_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
  // A flush of a file system failed: it may have taken a later file's write error with it, so no
  // such flush stands for a file's own any more.
  std::atomic<bool> fileSystemFlushFailed_{false};
  std::mutex foldersMutex_;
  std::map<std::filesystem::path, std::optional<platform::FileSystemFlush>> folders_;  // see FileSystemOf
};

}  // namespace ombrik
