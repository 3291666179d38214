// ombrik-sync: the daily sync as the Task Scheduler starts it on Windows. It runs the sync of
// `ombrik-cli sync`, with the same options, as a program without a console: no window opens on
// the user's desktop, and there is none whose closing would stop the sync. What sync reports goes
// to the end of sync.log in the state folder (%LOCALAPPDATA%\Ombrik), between a line with the
// time the run started and one with how it ended; the log is kept bounded. Its exit status is
// sync's.
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_options.h"
#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/stop_on_signals.h"
#include "cli/sync_commands.h"
#include "cli/sync_log.h"
#include "frontend/settings.h"
#include "platform/console.h"
#include "platform/utf8_path.h"

namespace {

int Sync(const std::vector<std::string>& arguments) {
  using namespace ombrik::cli;
  const std::vector<std::string_view> args(arguments.begin(), arguments.end());
  const ParseResult parsed = ParseCommandLine(args);
  if (!parsed.options) return UsageError(parsed.error);
  const Options& options = *parsed.options;
  if (options.command == Command::Help) {
    std::fputs(HelpText(options.helpFor).c_str(), stdout);
    return kAllDone;
  }
  if (options.command != Command::Sync) return UsageError("ombrik-sync runs sync only");
  // Never freed: its thread waits for a signal until the process ends.
  static const StopOnSignals& signals = *new StopOnSignals();
  return RunSync(options, signals);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ombrik;
  // "ombrik-sync [OPTIONS] [ALBUM ...]" is "ombrik-cli sync [OPTIONS] [ALBUM ...]".
  std::vector<std::string> arguments = platform::ProgramArguments(argc, argv);
  if (arguments.empty() || arguments.front() != "sync") arguments.insert(arguments.begin(), "sync");

  // Without a place for the log the sync still runs: it matters more than its report.
  if (const std::optional<SyncPaths> paths = MakeSyncPaths()) {
    const std::filesystem::path log = paths->stateFolder / "sync.log";
    const std::string trimmed = cli::BoundLog(log);
    if (!platform::AppendOutputTo(log)) {
      std::fprintf(stderr, "%s ombrik-sync: sync started\n", cli::LocalTime(std::time(nullptr)).c_str());
      if (!trimmed.empty())
        std::fprintf(stderr, "ombrik-sync: cannot shorten %s: %s\n", PathUtf8(log).c_str(), trimmed.c_str());
    }
  }
  const int status = Sync(arguments);
  std::fprintf(stderr, "%s ombrik-sync: sync ended, exit status %d\n", cli::LocalTime(std::time(nullptr)).c_str(),
               status);
  std::fflush(stdout);
  return status;
}
