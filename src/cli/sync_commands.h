// The commands that follow albums: subscribe, unsubscribe, subscriptions and sync. Each returns
// the exit status.
#pragma once

#include "cli/cli_options.h"
#include "cli/stop_on_signals.h"

namespace ombrik::cli {

int RunSubscribe(const Options& options);
int RunUnsubscribe(const Options& options);
int RunSubscriptions(const Options& options);
// Stops when `signals` asks; then returns signals.ExitStatus(), as get does.
int RunSync(const Options& options, const StopOnSignals& signals);

}  // namespace ombrik::cli
