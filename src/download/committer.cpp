#include "download/committer.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <system_error>
#include <utility>

namespace ombrik {
namespace {

// Renames gathered for one folder flush at most, and the longest a rename waits for it while
// files keep coming.
constexpr std::size_t kFolderFlushBatch = 16;
constexpr auto kFolderFlushDelay = std::chrono::milliseconds(40);

// Flushes the folder so that the renames in it last; a folder that cannot be opened (no read
// permission) is left as it is, as before there was a flush at all.
Failure FlushFolder(const std::filesystem::path& folder) {
  const std::filesystem::path& name = folder.empty() ? std::filesystem::path(".") : folder;
  const int dir = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return {};
  Failure failure;
  if (::fsync(dir) != 0) failure = FailureFromErrno(errno);
  ::close(dir);
  return failure;
}

}  // namespace

Committer::Committer(int maxThreads, const CommitHooks& hooks)
    : maxThreads_(maxThreads), hooks_(hooks), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Committer::~Committer() {
  Stop();
  if (wake_ >= 0) ::close(wake_);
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
    renamed_.push_back(&commit);
    hurry_ = true;
    FlushFolders(lock);
  }
}

void Committer::WaitForDone(std::chrono::milliseconds most) {
  std::unique_lock lock(mutex_);
  if (!renamed_.empty() && !hurry_) {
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

void Committer::CommitOne(PendingCommit& commit) {
  if (hooks_.beforeCommit) hooks_.beforeCommit(commit.part->target());
  // Tags go in before the flush, so that the file takes its name whole and tagged.
  if (commit.tags) {
    if (Failure f = commit.part->FlushWhole(); f.failed()) {
      commit.failure = f;
      return;
    }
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
  commit.failure = commit.part->Commit();
}

void Committer::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    FlushFolders(lock);
    if (todo_.empty()) {
      if (stop_ && renamed_.empty()) return;  // stopped, nothing left
      // Idle: until there is work, or until the renames waiting are due for their flush.
      const auto due = [this] {
        return stop_ || !todo_.empty() || (!flushing_ && FlushDue(std::chrono::steady_clock::now()));
      };
      ++idle_;
      if (renamed_.empty() || flushing_) {
        work_.wait(lock, due);
      } else {
        work_.wait_until(lock, oldestRename_ + kFolderFlushDelay, due);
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
    if (renamed_.empty()) oldestRename_ = std::chrono::steady_clock::now();
    renamed_.push_back(commit);
  }
}

bool Committer::FlushDue(std::chrono::steady_clock::time_point now) const {
  return !renamed_.empty() &&
         (stop_ || hurry_ || renamed_.size() >= kFolderFlushBatch || now >= oldestRename_ + kFolderFlushDelay);
}

void Committer::FlushFolders(std::unique_lock<std::mutex>& lock) {
  // The thread flushing now takes these renames into its next batch.
  if (flushing_) return;
  flushing_ = true;
  while (FlushDue(std::chrono::steady_clock::now())) {
    // Every rename of this batch ended before its flush begins, so the flush makes it last.
    std::vector<PendingCommit*> batch = std::exchange(renamed_, {});
    hurry_ = false;
    lock.unlock();
    std::map<std::filesystem::path, Failure> folders;
    for (PendingCommit* commit : batch) folders.emplace(commit->part->target().parent_path(), Failure{});
    for (auto& [folder, failure] : folders) failure = FlushFolder(folder);
    // A folder that cannot be flushed leaves its new names in doubt: those files do not count.
    for (PendingCommit* commit : batch) {
      if (const Failure& f = folders[commit->part->target().parent_path()]; f.failed()) commit->failure = f;
    }
    if (hooks_.afterFolderFlush) {
      std::vector<std::filesystem::path> targets;
      for (PendingCommit* commit : batch) targets.push_back(commit->part->target());
      hooks_.afterFolderFlush(targets);
    }
    lock.lock();
    Done(batch);
  }
  flushing_ = false;
  // Renames that came during the flush may be due already: an idle thread looks at them.
  if (!renamed_.empty()) work_.notify_one();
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
