#include "download/committer.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>
#include <utility>

namespace ombrik {

Committer::Committer(int maxThreads, const std::function<void(const std::filesystem::path&)>& beforeCommit)
    : maxThreads_(maxThreads), beforeCommit_(beforeCommit), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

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
  // No thread could be started at all: this thread does the work.
  CommitOne(commit);
  std::lock_guard lock(mutex_);
  Done(commit);
}

void Committer::WaitForDone(std::chrono::milliseconds most) {
  std::unique_lock lock(mutex_);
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
  if (beforeCommit_) beforeCommit_(commit.part->target());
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
  commit.failure = commit.part->Commit();
}

void Committer::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    work_.wait(lock, [this] { return stop_ || !todo_.empty(); });
    --idle_;
    if (todo_.empty()) return;  // stopped, nothing left
    PendingCommit* commit = todo_.front();
    todo_.pop_front();
    lock.unlock();
    CommitOne(*commit);
    lock.lock();
    Done(*commit);
  }
}

void Committer::Done(PendingCommit& commit) {
  done_.push_back(&commit);
  ended_.notify_all();
  if (wake_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
  }
}

}  // namespace ombrik
