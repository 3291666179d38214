// schedule on|off|status on Linux, against a stand-in systemctl first in PATH that records how it
// was called and answers as a user manager in a given state would; no real systemd.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "cli_child.h"
#include "temp_dir.h"

namespace ombrik {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Each call as one line of its arguments in brackets. The state file says what the user manager
// has: enabled, disabled, not-found (no units installed), no-bus (no user instance) or refuses
// (enable fails); enable and disable change it as systemctl would.
constexpr const char* kFakeSystemctl = R"(#!/bin/sh
here=$(dirname "$0")
for arg; do printf '[%s]' "$arg"; done >> "$here/calls"
echo >> "$here/calls"
state=$(cat "$here/state")
if [ "$state" = no-bus ]; then echo "Failed to connect to bus: No medium found" >&2; exit 1; fi
case "$1 $2" in
"--user show")
  case $state in
  not-found) printf 'LoadState=not-found\nUnitFileState=\nActiveState=inactive\nNextElapseUSecRealtime=\nLastTriggerUSec=\n' ;;
  enabled) printf 'LoadState=loaded\nUnitFileState=enabled\nActiveState=active\nNextElapseUSecRealtime=@1765590000\nLastTriggerUSec=@1765500000\n' ;;
  *) printf 'LoadState=loaded\nUnitFileState=disabled\nActiveState=inactive\nNextElapseUSecRealtime=\nLastTriggerUSec=@1765500000\n' ;;
  esac ;;
"--user enable")
  if [ "$state" = refuses ]; then echo "Failed to enable unit: Access denied" >&2; exit 1; fi
  echo enabled > "$here/state"
  echo "Created symlink /home/li/.config/systemd/user/timers.target.wants/ombrik-sync.timer." >&2 ;;
"--user disable")
  echo disabled > "$here/state"
  echo "Removed /home/li/.config/systemd/user/timers.target.wants/ombrik-sync.timer." >&2 ;;
*) echo "unexpected call: $*" >&2; exit 1 ;;
esac
)";

constexpr const char* kShow =
    "[--user][show][ombrik-sync.timer][--timestamp=unix][--property=LoadState,UnitFileState,ActiveState,"
    "NextElapseUSecRealtime,LastTriggerUSec]";

class ScheduleCli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_directories(dir_ / "empty");
    WriteFile(dir_ / "bin/systemctl", kFakeSystemctl);
    ::chmod((dir_ / "bin/systemctl").c_str(), 0755);
  }

  // Runs ombrik-cli with the stand-in in the given state; its calls in `calls`.
  Result Run(const std::vector<std::string>& args, const std::string& state, bool withSystemctl = true) {
    WriteFile(dir_ / "bin/state", state + "\n");
    WriteFile(dir_ / "bin/calls", "");
    const char* path = std::getenv("PATH");
    const std::map<std::string, std::string> env{
        {"PATH", withSystemctl ? dir_ / "bin" + ":" + (path ? path : "/usr/bin:/bin") : dir_ / "empty"}, {"TZ", "UTC"}};
    Result r = Child(args, dir_.path().string(), env).Wait();
    calls = Lines(ReadFile(dir_ / "bin/calls"));
    return r;
  }
  std::string State() const { return ReadFile(dir_ / "bin/state"); }

  TempDir dir_;
  std::vector<std::string> calls;
};

TEST_F(ScheduleCli, TurnsTheUserTimerOnAndOffAndTellsWhenItRuns) {
  const Result on = Run({"schedule", "on"}, "disabled");
  EXPECT_EQ(on.status, 0) << on.err;
  EXPECT_EQ(calls, (std::vector<std::string>{kShow, "[--user][enable][--now][ombrik-sync.timer]", kShow}));
  EXPECT_EQ(on.err, "daily sync: on (ombrik-sync.timer), next run 2025-12-13 01:40:00\n");
  EXPECT_EQ(on.out, "");

  const Result status = Run({"schedule", "status"}, "enabled");
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(calls, std::vector<std::string>{kShow});
  EXPECT_EQ(status.out,
            "daily sync: on (ombrik-sync.timer), next run 2025-12-13 01:40:00\n"
            "last run: 2025-12-12 00:40:00\n");

  const Result json = Run({"schedule", "status", "--json"}, "enabled");
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, R"({"enabled":true,"name":"ombrik-sync.timer","nextRun":"2025-12-13 01:40:00",)"
                      R"("lastRun":"2025-12-12 00:40:00","command":null})"
                      "\n");

  const Result off = Run({"schedule", "off"}, "enabled");
  EXPECT_EQ(off.status, 0) << off.err;
  EXPECT_EQ(calls, (std::vector<std::string>{kShow, "[--user][disable][--now][ombrik-sync.timer]", kShow}));
  EXPECT_EQ(State(), "disabled\n");
  EXPECT_EQ(off.err, "daily sync: off (ombrik-sync.timer)\n");

  const Result offJson = Run({"schedule", "off", "--json"}, "disabled");
  EXPECT_EQ(offJson.status, 0) << offJson.err;
  EXPECT_EQ(offJson.out,
            R"({"enabled":false,"name":"ombrik-sync.timer","nextRun":null,"lastRun":"2025-12-12 00:40:00",)"
            R"("command":null})"
            "\n");
}

// Where it cannot, it says why and what to do, and ends with 1; it changes nothing on the way.
TEST_F(ScheduleCli, SaysWhyAndWhatToDoWhereItCannot) {
  const struct Case {
    std::vector<std::string> args;
    std::string state;
    bool withSystemctl;
    std::vector<std::string> calls;
    std::vector<std::string> said;  // parts of standard error
  } cases[] = {
      {{"schedule", "on"},
       "not-found",
       true,
       {kShow},
       {"cannot turn the daily sync on: ombrik-sync.timer is not installed\n", "come with the ombrik package",
        "systemctl --user daemon-reload"}},
      {{"schedule", "status"},
       "not-found",
       true,
       {kShow},
       {"cannot tell whether the daily sync is on: ombrik-sync.timer is not installed\n"}},
      {{"schedule", "on"},
       "no-bus",
       true,
       {kShow},
       {"cannot reach the scheduler: Failed to connect to bus: No medium found\n", "needs a systemd user instance",
        "  systemctl --user enable --now ombrik-sync.timer"}},
      {{"schedule", "off"},
       "no-bus",
       true,
       {kShow},
       {"cannot turn the daily sync off: cannot reach the scheduler: Failed to connect to bus"}},
      {{"schedule", "on"},
       "refuses",
       true,
       {kShow, "[--user][enable][--now][ombrik-sync.timer]"},
       {"the scheduler refused: Failed to enable unit: Access denied\n"}},
      {{"schedule", "status"}, "enabled", false, {}, {"systemctl was not found", "from cron"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " " + c.state);
    const Result r = Run(c.args, c.state, c.withSystemctl);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(calls, c.calls);
    for (const std::string& part : c.said) EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
    EXPECT_EQ(State(), c.state + "\n");
  }
  // Off with no units installed: nothing runs daily, which is what was asked.
  const Result off = Run({"schedule", "off"}, "not-found");
  EXPECT_EQ(off.status, 0) << off.err;
  EXPECT_EQ(calls, std::vector<std::string>{kShow});
}

}  // namespace
}  // namespace ombrik
