// The daily sync in the system's own scheduler, for `ombrik-cli schedule on|off|status`: the
// systemd user timer the package ships (ombrik-sync.timer) on Linux, a task of the user's own in
// the Task Scheduler on Windows. The caller reports; this says what happened, in typed values,
// with the system's own words where it refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombrik::platform {

enum class ScheduleProblem {
  None,
  NoTool,        // the scheduler's own program is missing (no systemctl)
  NoScheduler,   // the scheduler cannot be reached (no systemd user instance, say)
  NotInstalled,  // what it would run is not installed (the package's units)
  Failed,        // the scheduler refused; the detail says why
};

struct DailySync {
  bool enabled = false;                 // runs daily from now on
  bool running = false;                 // the timer is started in this session (Linux)
  std::optional<std::int64_t> nextRun;  // seconds since the epoch, when the scheduler says
  std::optional<std::int64_t> lastRun;
  std::string command;  // what it runs, UTF-8; empty when not known
};

struct ScheduleAnswer {
  ScheduleProblem problem = ScheduleProblem::None;
  std::string detail;  // the scheduler's own words (UTF-8, one line) when it refused
  DailySync state;     // as the scheduler has it after the call, when there is no problem
};

ScheduleAnswer TurnDailySyncOn();
// Off when it was never on, too.
ScheduleAnswer TurnDailySyncOff();
ScheduleAnswer DailySyncStatus();

// What the scheduler calls it, for messages: "ombrik-sync.timer", or the task's name.
std::string DailySyncName();
// What a person can do about a problem: the commands to run, or what to install. Lines, no
// trailing line break.
std::string DailySyncAdvice(ScheduleProblem problem);

// A systemd time span ("4h", "90min", "1h 30min", "45s", "2d") in seconds; nullopt when it is
// not one. The Windows task takes the timer unit's RandomizedDelaySec this way.
constexpr std::optional<std::int64_t> SystemdSpanSeconds(std::string_view text) {
  struct Unit {
    std::string_view name;
    std::int64_t seconds;
  };
  constexpr Unit kUnits[] = {{"s", 1},       {"sec", 1},       {"second", 1},    {"seconds", 1}, {"m", 60},
                             {"min", 60},    {"minute", 60},   {"minutes", 60},  {"h", 3600},    {"hr", 3600},
                             {"hour", 3600}, {"hours", 3600},  {"d", 86400},     {"day", 86400}, {"days", 86400},
                             {"w", 604800},  {"week", 604800}, {"weeks", 604800}};
  std::int64_t total = 0;
  bool any = false;
  std::size_t at = 0;
  while (true) {
    while (at < text.size() && text[at] == ' ') ++at;
    if (at == text.size()) break;
    std::int64_t number = 0;
    const std::size_t digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      number = number * 10 + (text[at++] - '0');
      if (number > 1'000'000'000) return std::nullopt;
    }
    if (at == digits) return std::nullopt;
    while (at < text.size() && text[at] == ' ') ++at;
    const std::size_t letters = at;
    while (at < text.size() && text[at] >= 'a' && text[at] <= 'z') ++at;
    const std::string_view name = text.substr(letters, at - letters);
    std::int64_t scale = name.empty() ? 1 : 0;  // a bare number is seconds
    for (const Unit& unit : kUnits) {
      if (unit.name == name) scale = unit.seconds;
    }
    if (scale == 0) return std::nullopt;
    total += number * scale;
    any = true;
  }
  if (!any) return std::nullopt;
  return total;
}

}  // namespace ombrik::platform
