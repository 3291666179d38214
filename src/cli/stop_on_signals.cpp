#include "cli/stop_on_signals.h"

#include <pthread.h>

#include <thread>

namespace ombrik::cli {

StopOnSignals::StopOnSignals() {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
  std::thread([this] {
    int signal = 0;
    while (sigwait(&signals_, &signal) != 0) {
    }
    signal_.store(signal);
    stop_.request_stop();
  }).detach();
}

}  // namespace ombrik::cli
