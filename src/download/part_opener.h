// Makes part files on a thread of its own while the transfers go on: a file made in a folder
// where others are being flushed and renamed can cost the file system a long search for a free
// inode, and the run's thread would stand still meanwhile. Opens end in the order they were
// handed over; the run's thread takes them back and starts their transfers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "download/part_file.h"
#include "web/failure.h"

namespace ombrik {

// A part file to open for its target, and how that ended.
struct PendingOpen {
  PartFile* part = nullptr;
  std::filesystem::path target;
  Failure failure;     // written by the opener's thread, read once the open has been taken back
  bool ended = false;  // taken back by the run's thread
};

class PartOpener {
 public:
  // `wake` (when set) is called, from any thread, whenever opens have ended, to wake the run's
  // thread where it waits for its transfers.
  explicit PartOpener(std::function<void()> wake = {});
  ~PartOpener();  // lets the opens handed over end, then ends the thread
  PartOpener(const PartOpener&) = delete;
  PartOpener& operator=(const PartOpener&) = delete;

  void Hand(PendingOpen& open);
  // The opens that have ended since the last call.
  std::vector<PendingOpen*> TakeDone();
  // Waits until an open has ended, at most the given time.
  void WaitForDone(std::chrono::milliseconds most);
  // Waits until every open handed over has ended.
  void WaitForAll();

 private:
  void Work();
  // With the lock held: the opens have ended.
  void Done(const std::vector<PendingOpen*>& opens);

  const std::function<void()> wake_;
  std::mutex mutex_;
  std::condition_variable work_;   // todo_ has an open, or stop_
  std::condition_variable ended_;  // done_ has an open, or the thread is idle
  std::deque<PendingOpen*> todo_;
  std::vector<PendingOpen*> done_;
  bool opening_ = false;  // the thread holds opens taken from todo_
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace ombrik
