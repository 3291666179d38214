#include "cli/stop_on_signals.h"

namespace ombrik::cli {

StopOnSignals::StopOnSignals()
    : signals_([this](int signal) {
        // The first request says how the run ended; later ones change nothing.
        int none = 0;
        signal_.compare_exchange_strong(none, signal);
        stop_.request_stop();
      }) {}

}  // namespace ombrik::cli
