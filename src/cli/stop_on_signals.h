// Ctrl-C, SIGTERM and SIGHUP (Windows: Ctrl-C, Ctrl-Break, the console window closed) stop a run:
// the platform reports them on a thread of its own, which asks the run to stop, as a signal
// handler could not do safely.
#pragma once

#include <atomic>
#include <stop_token>

#include "platform/stop_signals.h"

namespace ombrik::cli {

class StopOnSignals {
 public:
  // Watches from here on; the object must live as long as the run.
  StopOnSignals();

  std::stop_token token() const { return stop_.get_token(); }
  // 128 + the signal that stopped the run, or 0.
  int ExitStatus() const { return signal_.load() == 0 ? 0 : 128 + signal_.load(); }

 private:
  std::stop_source stop_;
  std::atomic<int> signal_{0};
  platform::StopSignals signals_;  // last: its thread uses the members above
};

}  // namespace ombrik::cli
