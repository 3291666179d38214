// ombrik-cli schedule on|off|status: the daily sync in the system's own scheduler, which the
// platform's schedule facility drives; this tells what came of it.
#include <cstdio>
#include <optional>
#include <string>

#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/json_object.h"
#include "cli/terminal_report.h"
#include "platform/schedule.h"

namespace ombrik::cli {
namespace {

using platform::ScheduleAnswer;
using platform::ScheduleProblem;

// Turns an optional count of seconds into local-time text through LocalTime, and keeps an absent
// value absent so the JSON field comes out null.
std::optional<std::string> When(const std::optional<std::int64_t>& seconds) {
  return seconds ? std::optional(LocalTime(*seconds)) : std::nullopt;
}

// Builds the reason text for a failed answer: a fixed phrase chosen by the problem kind, then the
// scheduler's own detail after ": " when it gave one. For None the phrase stays empty, so only a
// detail, if any, would remain.
std::string Problem(const ScheduleAnswer& answer) {
  std::string text;
  switch (answer.problem) {
    case ScheduleProblem::None:
      break;
    case ScheduleProblem::NoTool:
      text = "the scheduler's program is missing";
      break;
    case ScheduleProblem::NoScheduler:
      text = "cannot reach the scheduler";
      break;
    case ScheduleProblem::NotInstalled:
      text = platform::DailySyncName() + " is not installed";
      break;
    case ScheduleProblem::Failed:
      text = "the scheduler refused";
      break;
  }
  if (!answer.detail.empty()) text += ": " + answer.detail;
  return text;
}

// "on (ombrik-sync.timer), next run 2026-12-14 02:13:07" and the like.
std::string StateLine(const platform::DailySync& state) {
  std::string line = std::string(state.enabled ? "on" : "off") + " (" + platform::DailySyncName() + ")";
  // A sync that is enabled but not running is reported as waiting for the next login.
  if (state.enabled && !state.running) line += ", not started in this session: it starts at the next login";
  // The next run is shown only while the sync is enabled, matching the nextRun rule in PrintJson.
  if (state.enabled && state.nextRun) line += ", next run " + LocalTime(*state.nextRun);
  return line;
}

// Prints one JSON object on one line of standard output. nextRun is null when the sync is off,
// even if the scheduler still reports a time, and an empty command becomes null rather than "".
void PrintJson(const platform::DailySync& state) {
  std::string line;
  JsonObject(line)
      .Bool("enabled", state.enabled)
      .String("name", platform::DailySyncName())
      .StringOrNull("nextRun", state.enabled ? When(state.nextRun) : std::nullopt)
      .StringOrNull("lastRun", When(state.lastRun))
      .StringOrNull("command", state.command.empty() ? std::nullopt : std::optional(state.command))
      .End();
  std::printf("%s\n", line.c_str());
}

}  // namespace

int RunSchedule(const Options& options) {
  // The action picks one of three platform calls. Each returns a ScheduleAnswer, so the code below
  // reads problem and state the same way for all of them.
  const ScheduleAnswer answer = options.schedule == ScheduleAction::On    ? platform::TurnDailySyncOn()
                                : options.schedule == ScheduleAction::Off ? platform::TurnDailySyncOff()
                                                                          : platform::DailySyncStatus();
  // A reported problem ends the command before any state is printed. The reason goes to standard
  // error, then the platform's advice for that problem kind, and the exit status is kSomeFailed.
  if (answer.problem != ScheduleProblem::None) {
    const char* doing = options.schedule == ScheduleAction::On    ? "cannot turn the daily sync on"
                        : options.schedule == ScheduleAction::Off ? "cannot turn the daily sync off"
                                                                  : "cannot tell whether the daily sync is on";
    PrintLine(stderr, "ombrik-cli: " + std::string(doing) + ": " + Problem(answer));
    std::fprintf(stderr, "%s\n", platform::DailySyncAdvice(answer.problem).c_str());
    return kSomeFailed;
  }
  const platform::DailySync& state = answer.state;
  // JSON output is the same for all three actions. Without it, status prints to standard output,
  // while on and off only confirm on standard error and leave standard output empty.
  if (options.json) {
    PrintJson(state);
  } else if (options.schedule == ScheduleAction::Status) {
    std::printf("daily sync: %s\n", StateLine(state).c_str());
    if (state.lastRun) std::printf("last run: %s\n", LocalTime(*state.lastRun).c_str());
    if (!state.command.empty()) std::printf("runs: %s\n", state.command.c_str());
  } else {
    PrintLine(stderr, "daily sync: " + StateLine(state));
  }
  // on that did not take (a scheduler that says yes and keeps it off) is no success.
  if (options.schedule == ScheduleAction::On && !state.enabled) {
    PrintLine(stderr, "ombrik-cli: the scheduler took the request but has the daily sync off");
    return kSomeFailed;
  }
  // Off follows the same rule: an off request that leaves the sync enabled fails the command.
  if (options.schedule == ScheduleAction::Off && state.enabled) {
    PrintLine(stderr, "ombrik-cli: the scheduler took the request but has the daily sync on");
    return kSomeFailed;
  }
  // A failed flush of standard output, such as a closed pipe, turns an otherwise successful run
  // into kSomeFailed.
  return std::fflush(stdout) == 0 ? kAllDone : kSomeFailed;
}

}  // namespace ombrik::cli
