#include "download/committer.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/eventfd.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <utility>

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

// A descriptor of the folder (the current one for an empty path), or -1.
int OpenFolder(const std::filesystem::path& folder) {
  return ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Flushes the folder so that the renames in it last; a folder that cannot be opened (no read
// permission) is left as it is, as before there was a flush at all.
Failure FlushFolder(const std::filesystem::path& folder) {
  const int dir = OpenFolder(folder);
  if (dir < 0) return {};
  Failure failure;
  if (::fsync(dir) != 0) failure = FailureFromErrno(errno);
  ::close(dir);
  return failure;
}

// File systems whose flush (syncfs) writes every file's data and metadata and then flushes the
// disk, as fsync does for one file. Elsewhere (network and user-space file systems among them)
// each file is flushed by itself.
bool FlushesWholeFileSystem(long type) {
  switch (type) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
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
  little = false;
  std::ifstream meminfo("/proc/meminfo");
  std::int64_t bytes = 0;
  int found = 0;
  for (std::string line; found < 2 && std::getline(meminfo, line);) {
    for (const char* name : {"Dirty:", "Writeback:"}) {
      if (line.starts_with(name)) {
        bytes += std::strtoll(line.c_str() + std::strlen(name), nullptr, 10) * 1024;
        ++found;
      }
    }
  }
  little = found == 2 && bytes <= kMostOtherDirtyBytes;
  return little;
}

}  // namespace

Committer::Committer(int maxThreads, const CommitHooks& hooks)
    : maxThreads_(maxThreads), hooks_(hooks), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Committer::~Committer() {
  Stop();
  if (wake_ >= 0) ::close(wake_);
  for (const auto& [folder, fd] : folders_) {
    if (fd >= 0) ::close(fd);
  }
}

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
  if (wake_ >= 0) {
    std::uint64_t count;
    [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
  }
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

int Committer::FileSystemOf(const std::filesystem::path& folder) {
  std::lock_guard lock(foldersMutex_);
  const auto [at, added] = folders_.emplace(folder, -1);
  if (added) {
    const int fd = OpenFolder(folder);
    struct statfs fs;
    if (fd >= 0 && ::fstatfs(fd, &fs) == 0 && FlushesWholeFileSystem(static_cast<long>(fs.f_type))) {
      at->second = fd;
    } else if (fd >= 0) {
      ::close(fd);
    }
  }
  return at->second;
}

void Committer::CommitOne(PendingCommit& commit) {
  if (hooks_.beforeCommit) hooks_.beforeCommit(commit.part->target());
  // A flush of the file system stands for the file's own only when every byte of it was written
  // after the descriptor that reports their write errors was opened: the file was made by this
  // run, after NoteFolder.
  const bool wholeHere = commit.part->made() && FileSystemOf(commit.part->target().parent_path()) >= 0;
  if (Failure f = commit.part->WriteRest(); f.failed()) {
    commit.failure = f;
    return;
  }
  // Tags go in before the flush, so that the file takes its name whole and tagged.
  if (commit.tags) {
    const TagWrite tags = WriteTags(commit.part->fd(), commit.part->path(), *commit.tags);
    commit.tagged = tags.written;
    if (tags.error != 0) {
      commit.failure = FailureFromErrno(tags.error);  // a half-tagged file never takes the name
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
  if (::syncfs(FileSystemOf(folder)) != 0) return FailureFromErrno(errno);
  return {};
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
  if (wake_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
  }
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
