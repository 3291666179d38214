// ombrik-cli: lists an album's tracks or downloads them, and keeps followed albums up to date,
// from a terminal or a script, through the same album library as the window.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_options.h"
#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/stop_on_signals.h"
#include "cli/sync_commands.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  using namespace ombrik::cli;
  ombrik::platform::PrepareConsole();
  const std::vector<std::string> arguments = ombrik::platform::ProgramArguments(argc, argv);
  const std::vector<std::string_view> args(arguments.begin(), arguments.end());
  const ParseResult parsed = ParseCommandLine(args);
  if (!parsed.options) return UsageError(parsed.error);
  const Options& options = *parsed.options;
  switch (options.command) {
    case Command::Help:
      std::fputs(HelpText(options.helpFor).c_str(), stdout);
      return kAllDone;
    case Command::Version:
      std::puts(kVersionText);
      return kAllDone;
    case Command::Subscribe:
      return RunSubscribe(options);
    case Command::Unsubscribe:
      return RunUnsubscribe(options);
    case Command::Subscriptions:
      return RunSubscriptions(options);
    case Command::Schedule:
      return RunSchedule(options);
    case Command::List:
    case Command::Get:
    case Command::Sync:
      break;
  }
  // Only the commands that run long stop on signals. Never freed: its thread waits for a
  // signal until the process ends.
  static const StopOnSignals& signals = *new StopOnSignals();
  if (options.command == Command::List) return RunList(options, signals);
  if (options.command == Command::Get) return RunGet(options, signals);
  return RunSync(options, signals);
}
