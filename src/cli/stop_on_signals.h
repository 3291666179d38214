// Ctrl-C and SIGTERM stop a run: a thread of its own waits for them (they are blocked in every
// other thread) and asks the run to stop, which a signal handler could not do safely.
#pragma once

#include <signal.h>

#include <atomic>
#include <stop_token>

namespace ombrik::cli {

class StopOnSignals {
 public:
  // Before any other thread exists, so that all of them inherit the mask. Its thread waits
  // until the process ends, so the object must live as long.
  StopOnSignals();

  std::stop_token token() const { return stop_.get_token(); }
  // 128 + the signal that stopped the run, or 0.
  int ExitStatus() const { return signal_.load() == 0 ? 0 : 128 + signal_.load(); }

 private:
  sigset_t signals_;
  std::stop_source stop_;
  std::atomic<int> signal_{0};
};

}  // namespace ombrik::cli
