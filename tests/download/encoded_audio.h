// Real audio files made by ffmpeg at test time (scripts/install-deps.sh installs it; without
// it the tests fail rather than skip), and a check that a file still plays.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <vector>

#include "temp_dir.h"

extern char** environ;

namespace ombrik::testing {

// Runs a program found on PATH with its output in `log`; answers its exit code, or a reason.
struct RunResult {
  int exitCode = -1;
  std::string error;
};

inline RunResult Run(std::vector<std::string> args, const std::string& log) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t child = -1;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {-1, args[0] + ": " + std::strerror(spawned)};
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return {-1, args[0] + " did not exit"};
  return {WEXITSTATUS(status), {}};
}

// A 0.2 s tone in the given format (ffmpeg's output options), titled "Old".
inline void Encode(const std::string& path, const std::vector<std::string>& format) {
  std::vector<std::string> args = {
      "ffmpeg",    "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.2",
      "-metadata", "title=Old"};
  args.insert(args.end(), format.begin(), format.end());
  args.push_back(path);
  const RunResult r = Run(args, path + ".log");
  ASSERT_EQ(r.error, "") << "the encoder is needed for these tests";
  ASSERT_EQ(r.exitCode, 0) << ReadFile(path + ".log");
}

// Decodes the whole file; answers ffmpeg's complaints, empty when it played cleanly.
inline std::string DecodeErrors(const std::string& path) {
  const RunResult r =
      Run({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"}, path + ".log");
  if (!r.error.empty()) return r.error;
  const std::string log = ReadFile(path + ".log");
  if (r.exitCode != 0) return "exit " + std::to_string(r.exitCode) + ": " + log;
  return log;
}

}  // namespace ombrik::testing
