// The requests of the user or the system that the program stop: SIGINT, SIGTERM and SIGHUP on
// POSIX; Ctrl-C, Ctrl-Break and the closing of the console window on Windows.
#pragma once

#include <functional>
#include <thread>

namespace ombrik::platform {

// The signal numbers a stop request is reported with, the same on every system.
constexpr int kInterrupt = 2;   // SIGINT; Windows: Ctrl-C and Ctrl-Break
constexpr int kHangUp = 1;      // SIGHUP
constexpr int kTerminate = 15;  // SIGTERM; Windows: the console window is closed

class StopSignals {
 public:
  // From now on a stop request calls `onStop` with its signal number, on a thread of its own
  // (never inside a signal handler, so it may do anything thread-safe), once per request; it
  // no longer ends the program. One at a time per process.
  explicit StopSignals(std::function<void(int signal)> onStop);
  // The system's own reaction again.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  std::function<void(int)> onStop_;
  std::thread thread_;
  int pipe_[2] = {-1, -1};
};

}  // namespace ombrik::platform
