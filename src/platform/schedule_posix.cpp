// The daily sync as the systemd user timer the package installs (ombrik-sync.timer, with
// ombrik-sync.service beside it in /usr/lib/systemd/user/). systemctl is run as a child with an
// argument vector, found on PATH; its `show` output (key=value, times with --timestamp=unix as
// "@seconds") is the stable form meant for programs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "platform/schedule.h"

// Handing the child this process's own environment lets posix_spawnp search the same PATH and lets
// systemctl reach the same user session.
extern char** environ;

namespace ombrik::platform {
namespace {

constexpr const char* kTimer = "ombrik-sync.timer";
// systemctl waits 25 s for its bus by itself; this is only against one that never ends.
constexpr auto kPatience = std::chrono::seconds(90);

// What one systemctl run gave back; `started` stays false when the pipes or the spawn failed, and
// then nothing else is filled.
struct Run {
  bool started = false;
  bool timedOut = false;
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out, err;
};

// `args` is taken by value because `argv` points into its strings, which must stay alive until the
// spawn has copied them.
Run Systemctl(std::vector<std::string> args) {
  args.insert(args.begin(), {"systemctl", "--user"});
  Run run;
  int outPipe[2], errPipe[2];
  // O_CLOEXEC keeps the pipe ends out of the child; only the dup2 copies on descriptors 1 and 2
  // reach systemctl.
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return run;
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input from /dev/null, so the child never waits on this process's terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, "systemctl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  run.started = spawned == 0;
  if (run.started) {
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // Counts the pipes not yet at end of file; the loop ends when both are closed, the deadline
    // passes, or poll fails.
    int open = 2;
    while (open > 0) {
      // Recomputed each round, so interrupted or partial reads never stretch the total wait past
      // kPatience.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        run.timedOut = true;
        ::kill(pid, SIGKILL);
        break;
      }
      const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
      // On EINTR `ready` is -1, so the loop below is skipped and poll is called again.
      if (ready < 0 && errno != EINTR) break;
      for (int i = 0; i < 2 && ready > 0; ++i) {
        // A pipe already at end of file has fd -1, which poll ignores.
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          // Output past 64 KiB is read and dropped, so the child never blocks on a full pipe; the
          // check comes before the append, so a sink can end up to 4095 bytes over.
          if (sinks[i]->size() < 64 * 1024) sinks[i]->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          fds[i].fd = -1;
          --open;
        }
      }
    }
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  return run;
}

// The first line systemctl wrote on standard error, or how it ended.
std::string Detail(const Run& run) {
  // A timeout is reported first, then the first line of standard error with trailing spaces and CR
  // removed, then the exit status.
  if (run.timedOut) return "systemctl gave no answer in 90 s";
  std::string line = run.err.substr(0, run.err.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (!line.empty()) return line;
  return run.status < 0 ? "systemctl was killed" : "systemctl ended with status " + std::to_string(run.status);
}

// Prefixing "\n" to both text and key makes the first line match like the rest and keeps
// "LoadState=" from matching inside a longer name; e.g. "LoadState=loaded\nActiveState=active" for
// "ActiveState" gives "active". On the last line find gives npos, so substr runs to the end.
std::string Property(const std::string& show, std::string_view name) {
  const std::string key = "\n" + std::string{name} + "=";
  const std::string text = "\n" + show;
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size();
  return text.substr(start, text.find('\n', start) - start);
}

// "@1765590000" (as --timestamp=unix writes it); nothing for an empty or zero time.
std::optional<std::int64_t> UnixTime(const std::string& value) {
  if (value.size() < 2 || value[0] != '@') return std::nullopt;
  std::int64_t seconds = 0;
  for (std::size_t i = 1; i < value.size(); ++i) {
    // The bound is checked before multiplying, so seconds stays far inside int64 (at most about
    // 1e13).
    if (value[i] < '0' || value[i] > '9' || seconds > 1'000'000'000'000) return std::nullopt;
    seconds = seconds * 10 + (value[i] - '0');
  }
  if (seconds == 0) return std::nullopt;
  return seconds;
}

ScheduleAnswer Status() {
  const Run run = Systemctl({"show", kTimer, "--timestamp=unix",
                             "--property=LoadState,UnitFileState,ActiveState,"
                             "NextElapseUSecRealtime,LastTriggerUSec"});
  ScheduleAnswer answer;
  if (!run.started) {
    answer.problem = ScheduleProblem::NoTool;
    return answer;
  }
  if (run.status != 0) {
    // show answers for any unit name, so a failure is the user instance (its bus) out of reach.
    answer.problem = ScheduleProblem::NoScheduler;
    answer.detail = Detail(run);
    return answer;
  }
  const std::string load = Property(run.out, "LoadState");
  // An empty LoadState (property missing) counts as not installed, like "not-found".
  if (load == "not-found" || load.empty()) {
    answer.problem = ScheduleProblem::NotInstalled;
    return answer;
  }
  if (load != "loaded") {
    answer.problem = ScheduleProblem::Failed;
    answer.detail = std::string(kTimer) + " is " + load;
    return answer;
  }
  const std::string fileState = Property(run.out, "UnitFileState");
  // "enabled-runtime" is enabled too, for this boot only.
  answer.state.enabled = fileState == "enabled" || fileState == "enabled-runtime";
  answer.state.running = Property(run.out, "ActiveState") == "active";
  answer.state.nextRun = UnixTime(Property(run.out, "NextElapseUSecRealtime"));
  answer.state.lastRun = UnixTime(Property(run.out, "LastTriggerUSec"));
  return answer;
}

// enable or disable, --now; then the state it left.
ScheduleAnswer Change(const char* verb, bool needsUnit) {
  ScheduleAnswer before = Status();
  // Turning off with no units installed answers the default: no problem, not enabled, not running.
  if (before.problem == ScheduleProblem::NotInstalled && !needsUnit) return {};  // off already
  if (before.problem != ScheduleProblem::None) return before;
  // --now also starts or stops the timer in this session, not only at the next login.
  const Run run = Systemctl({verb, "--now", kTimer});
  if (!run.started || run.status != 0) {
    ScheduleAnswer answer;
    answer.problem = ScheduleProblem::Failed;
    answer.detail = run.started ? Detail(run) : "systemctl could not be started";
    return answer;
  }
  // The answer is the state read again after the change, not what was asked for.
  return Status();
}

}  // namespace

ScheduleAnswer TurnDailySyncOn() { return Change("enable", true); }
ScheduleAnswer TurnDailySyncOff() { return Change("disable", false); }
ScheduleAnswer DailySyncStatus() { return Status(); }

std::string DailySyncName() { return kTimer; }

// Each case names the systemctl commands the code above would have run, so the user can run them
// by hand.
std::string DailySyncAdvice(ScheduleProblem problem) {
  switch (problem) {
    case ScheduleProblem::None:
      return {};
    case ScheduleProblem::NoTool:
      return "systemctl was not found: the daily sync needs systemd. Without it, run\n"
             "'ombrik-cli sync' once a day from cron (crontab -e).";
    case ScheduleProblem::NoScheduler:
      return "The daily sync needs a systemd user instance (a login session). In one, run:\n"
             "  systemctl --user enable --now ombrik-sync.timer";
    case ScheduleProblem::NotInstalled:
      return "ombrik-sync.timer and ombrik-sync.service come with the ombrik package (in\n"
             "/usr/lib/systemd/user/). Install the package, or copy both units from data/systemd/\n"
             "into ~/.config/systemd/user/ and run: systemctl --user daemon-reload";
    case ScheduleProblem::Failed:
      return "By hand: systemctl --user enable --now ombrik-sync.timer (on),\n"
             "systemctl --user disable --now ombrik-sync.timer (off)";
  }
  return {};
}

}  // namespace ombrik::platform
