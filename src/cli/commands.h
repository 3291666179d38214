// The album commands of ombrik-cli, each a short run over the core. They return the exit status.
#pragma once

#include "cli/cli_options.h"
#include "cli/stop_on_signals.h"

namespace ombrik::cli {

// list: the album's tracks on standard output as their pages arrive.
int RunList(const Options& options, const StopOnSignals& signals);
// get: the album's tracks downloaded into the folder.
int RunGet(const Options& options, const StopOnSignals& signals);
// schedule: the daily sync turned on or off in the system's scheduler, or its state.
int RunSchedule(const Options& options);

}  // namespace ombrik::cli
