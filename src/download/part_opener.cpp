/*
 * Opens part files on one worker thread, started by the first Hand. Work takes all waiting opens
 * as one batch and opens them without the lock. Done then moves them to done_, notifies waiters
 * and calls wake_. TakeDone hands ended opens back to the caller. If no thread can start, Hand
 * opens the file on the caller's thread.
 */
#include "download/part_opener.h"

#include <system_error>
#include <utility>

namespace ombrik {

PartOpener::PartOpener(std::function<void()> wake) : wake_(std::move(wake)) {}

PartOpener::~PartOpener() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PartOpener::Hand(PendingOpen& open) {
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) {
      // A std::system_error from starting the thread is swallowed, so the open falls through to
      // the inline path below.
      try {
        thread_ = std::thread([this] { Work(); });
      } catch (const std::system_error&) {
      }
    }
    if (thread_.joinable()) {
      todo_.push_back(&open);
      work_.notify_one();
      return;
    }
  }
  // No thread could be started: this thread opens it.
  open.failure = open.part->Open(open.target);
  // Done expects the lock held, so it is taken again after the open.
  std::lock_guard lock(mutex_);
  Done({&open});
}

std::vector<PendingOpen*> PartOpener::TakeDone() {
  std::lock_guard lock(mutex_);
  return std::exchange(done_, {});
}

void PartOpener::WaitForDone(std::chrono::milliseconds most) {
  std::unique_lock lock(mutex_);
  ended_.wait_for(lock, most, [this] { return !done_.empty(); });
}

void PartOpener::WaitForAll() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return todo_.empty() && !opening_; });
}

void PartOpener::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || !todo_.empty(); });
    // With stop_ set but opens still queued, the loop goes on, so the destructor lets every open
    // handed over end.
    if (todo_.empty()) return;  // stopped, nothing left
    // All that waits, one after another: a file made right after another costs little.
    std::vector<PendingOpen*> batch(todo_.begin(), todo_.end());
    todo_.clear();
    opening_ = true;
    lock.unlock();
    for (PendingOpen* open : batch) open->failure = open->part->Open(open->target);
    lock.lock();
    opening_ = false;
    Done(batch);
  }
}

void PartOpener::Done(const std::vector<PendingOpen*>& opens) {
  done_.insert(done_.end(), opens.begin(), opens.end());
  ended_.notify_all();
  if (wake_) wake_();
}

}  // namespace ombrik
