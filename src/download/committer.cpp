#include "download/committer.h"

#include <cstdint>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include "platform/folder.h"

namespace ombrik {
namespace {

// Files gathered for one turn of flushes at most, and the longest a file waits for it while
// files keep coming.
constexpr std::size_t kFlushBatch = 16;
constexpr auto kFlushDelay = std::chrono::milliseconds(40);
// A flush of a whole file system writes whatever else waits to be written on it too: it stands
// for the files' own flushes only while the system has little else to write.
constexpr std::int64_t kMostOtherDirtyBytes = 64 << 20;
constexpr auto kDirtyCheckEvery = std::chrono::milliseconds(100);

// Flushes the folder so that the renames in it last; a folder that cannot be opened (no read
// permission) is left as it is, as before there was a flush at all.
Failure FlushFolder(const std::filesystem::path& folder) {
  const platform::FolderFlush flush = platform::FlushFolder(folder);
  if (!flush.opened) return {};
  return FailureFromError(flush.error);
}

// Whether the system has little waiting to be written (dirty or being written back), looked at
// no more often than every tenth of a second.
bool LittleElseToWrite() {
  static std::mutex mutex;
  static std::chrono::steady_clock::time_point lookedAt;
  static bool little = false;
  std::lock_guard lock(mutex);
  const auto now = std::chrono::steady_clock::now();
  if (lookedAt != std::chrono::steady_clock::time_point{} && now - lookedAt < kDirtyCheckEvery) return little;
  lookedAt = now;
  const std::optional<std::int64_t> bytes = platform::UnwrittenBytes();
  little = bytes && *bytes <= kMostOtherDirtyBytes;
  return little;
}

}  // namespace

Committer::Committer(int maxThreads, const CommitHooks& hooks, std::function<void()> wake)
    : maxThreads_(maxThreads), hooks_(hooks), wake_(std::move(wake)) {}

Committer::~Committer() { Stop(); }

void Committer::Hand(PendingCommit& commit) {
  {
    std::lock_guard lock(mutex_);
    todo_.push_back(&commit);
    if (static_cast<int>(todo_.size()) <= idle_ || static_cast<int>(threads_.size()) >= maxThreads_) {
      work_.notify_one();
      return;
    }
    try {
      threads_.emplace_back([this] { Work(); });
      return;
    } catch (const std::system_error&) {
      if (!threads_.empty()) {  // the ones there take it
        work_.notify_one();
        return;
      }
      todo_.pop_back();
    }
  }
  // No thread could be started at all: this thread does the work, and flushes at once.
  CommitOne(commit);
  std::unique_lock lock(mutex_);
  if (commit.failure.failed()) {
    Done({&commit});
  } else {
    written_.push_back(&commit);
    hurry_ = true;
    FlushBatches(lock);
  }
}

void Committer::WaitForDone(std::chrono::milliseconds most) {
  std::unique_lock lock(mutex_);
  if (!written_.empty() && !hurry_) {
    hurry_ = true;
    work_.notify_one();
  }
  ended_.wait_for(lock, most, [this] { return !done_.empty(); });
}

std::vector<PendingCommit*> Committer::TakeDone() {
  std::lock_guard lock(mutex_);
  return std::exchange(done_, {});
}

void Committer::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

platform::FileSystemFlush* Committer::FileSystemOf(const std::filesystem::path& folder) {
  std::lock_guard lock(foldersMutex_);
  const auto [at, added] = folders_.try_emplace(folder);
  if (added) at->second = platform::FileSystemFlush::Of(folder);
  return at->second ? &*at->second : nullptr;
}

void Committer::CommitOne(PendingCommit& commit) {
  if (hooks_.beforeCommit) hooks_.beforeCommit(commit.part->target());
  // A flush of the file system stands for the file's own only when every byte of it was written
  // after the flush that reports their write errors was made: the file was made by this run,
  // after NoteFolder.
  const bool wholeHere = commit.part->made() && FileSystemOf(commit.part->target().parent_path()) != nullptr;
  if (Failure f = commit.part->WriteRest(); f.failed()) {
    commit.failure = f;
    return;
  }
  // Tags go in before the flush, so that the file takes its name whole and tagged.
  if (commit.tags) {
    const TagWrite tags = WriteTags(commit.part->file(), commit.part->path(), *commit.tags);
    commit.tagged = tags.written;
    commit.untagged = tags.untagged;
    if (tags.error) {
      commit.failure = FailureFromError(tags.error);  // a half-tagged file never takes the name
      return;
    }
    if (tags.written) {
      if (Failure f = commit.part->Reread(); f.failed()) {
        commit.failure = f;
        return;
      }
    }
  }
  if (wholeHere && !fileSystemFlushFailed_ && LittleElseToWrite()) return;  // flushed with its batch
  commit.failure = FlushFile(commit);
  commit.onDisk = true;
}

Failure Committer::FlushFile(PendingCommit& commit) {
  if (hooks_.beforeDataFlush) {
    if (const int error = hooks_.beforeDataFlush(DataFlush::File, commit.part->target()))
      return FailureFromErrno(error);
  }
  return commit.part->Sync();
}

Failure Committer::FlushFileSystem(const std::filesystem::path& folder) {
  if (hooks_.beforeDataFlush) {
    if (const int error = hooks_.beforeDataFlush(DataFlush::FileSystem, folder)) return FailureFromErrno(error);
  }
  platform::FileSystemFlush* flush = FileSystemOf(folder);
  if (!flush) return FailureFromError(std::make_error_code(std::errc::not_supported));
  return FailureFromError(flush->Flush());
}

void Committer::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    FlushBatches(lock);
    if (todo_.empty()) {
      if (stop_ && written_.empty()) return;  // stopped, nothing left
      // Idle: until there is work, or until the renames waiting are due for their flush.
      const auto due = [this] {
        return stop_ || !todo_.empty() || (!flushing_ && FlushDue(std::chrono::steady_clock::now()));
      };
      ++idle_;
      if (written_.empty() || flushing_) {
        work_.wait(lock, due);
      } else {
        work_.wait_until(lock, oldestWritten_ + kFlushDelay, due);
      }
      --idle_;
      continue;
    }
    PendingCommit* commit = todo_.front();
    todo_.pop_front();
    lock.unlock();
    CommitOne(*commit);
    lock.lock();
    if (commit->failure.failed()) {
      Done({commit});
      continue;
    }
    if (written_.empty()) oldestWritten_ = std::chrono::steady_clock::now();
    written_.push_back(commit);
  }
}

bool Committer::FlushDue(std::chrono::steady_clock::time_point now) const {
  return !written_.empty() &&
         (stop_ || hurry_ || written_.size() >= kFlushBatch || now >= oldestWritten_ + kFlushDelay);
}

void Committer::FlushBatches(std::unique_lock<std::mutex>& lock) {
  // The thread flushing now takes these files into its next batch.
  if (flushing_) return;
  flushing_ = true;
  while (FlushDue(std::chrono::steady_clock::now())) {
    // Every file of this batch was written before its flushes begin.
    std::vector<PendingCommit*> batch = std::exchange(written_, {});
    hurry_ = false;
    lock.unlock();
    FlushBatch(batch);
    lock.lock();
    Done(batch);
  }
  flushing_ = false;
  // Files that came during the flush may be due already: an idle thread looks at them.
  if (!written_.empty()) work_.notify_one();
}

void Committer::FlushBatch(const std::vector<PendingCommit*>& batch) {
  const auto folderOf = [](const PendingCommit* commit) { return commit->part->target().parent_path(); };
  // The files not flushed by themselves: one flush of their file system for each folder, while
  // no such flush has failed in this run. A failed one reports the write errors since the last
  // one, a later batch's file's among them (its pages may be written back already), and the next
  // one would pass over that file.
  std::map<std::filesystem::path, bool> flushedWhole;
  for (PendingCommit* commit : batch) {
    if (!commit->onDisk) flushedWhole.emplace(folderOf(commit), false);
  }
  for (auto& [folder, whole] : flushedWhole) {
    if (fileSystemFlushFailed_) break;
    whole = !FlushFileSystem(folder).failed();
    if (!whole) fileSystemFlushFailed_ = true;
  }
  for (PendingCommit* commit : batch) {
    // Otherwise each file's own flush tells whether it is on the disk.
    if (!commit->onDisk && !flushedWhole[folderOf(commit)]) {
      commit->failure = FlushFile(*commit);
      commit->onDisk = true;
    }
    if (!commit->failure.failed()) commit->failure = commit->part->Rename();
  }
  std::map<std::filesystem::path, Failure> folders;
  for (PendingCommit* commit : batch) {
    if (!commit->failure.failed()) folders.emplace(folderOf(commit), Failure{});
  }
  for (auto& [folder, failure] : folders) failure = FlushFolder(folder);
  // A folder that cannot be flushed leaves its new names in doubt: those files do not count.
  for (PendingCommit* commit : batch) {
    if (commit->failure.failed()) continue;
    if (const Failure& f = folders[folderOf(commit)]; f.failed()) commit->failure = f;
  }
  if (hooks_.afterFolderFlush) {
    std::vector<std::filesystem::path> targets;
    for (PendingCommit* commit : batch) {
      if (!commit->failure.failed()) targets.push_back(commit->part->target());
    }
    hooks_.afterFolderFlush(targets);
  }
}

void Committer::Done(const std::vector<PendingCommit*>& commits) {
  done_.insert(done_.end(), commits.begin(), commits.end());
  ended_.notify_all();
  if (wake_) wake_();
}

namespace {

std::mutex installedMutex;
CommitHooks installed;

}  // namespace

ScopedCommitHooks::ScopedCommitHooks(CommitHooks hooks) {
  std::lock_guard lock(installedMutex);
  installed = std::move(hooks);
}

ScopedCommitHooks::~ScopedCommitHooks() {
  std::lock_guard lock(installedMutex);
  installed = {};
}

CommitHooks InstalledCommitHooks() {
  std::lock_guard lock(installedMutex);
  return installed;
}

}  // namespace ombrik
