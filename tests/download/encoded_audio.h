// Real audio files made by ffmpeg at test time (scripts/install-deps.sh installs it; without
// it the tests fail rather than skip), and a check that a file still plays.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace ombrik::testing {

// Runs a program found on PATH with its output in `log`; answers its exit code, or a reason.
struct RunResult {
  int exitCode = -1;
  std::string error;
};

inline RunResult RunLogged(const std::vector<std::string>& args, const std::string& log) {
  const pid_t child = Spawn(args, log);
  if (child < 0) return {-1, args[0] + ": cannot start it"};
  const int exitCode = WaitFor(child);
  if (exitCode < 0) return {-1, args[0] + " did not exit"};
  return {exitCode, {}};
}

// A 0.2 s tone in the given format (ffmpeg's output options), titled "Old".
inline void Encode(const std::string& path, const std::vector<std::string>& format) {
  std::vector<std::string> args = {
      "ffmpeg",    "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.2",
      "-metadata", "title=Old"};
  args.insert(args.end(), format.begin(), format.end());
  args.push_back(path);
  const RunResult r = RunLogged(args, path + ".log");
  ASSERT_EQ(r.error, "") << "the encoder is needed for these tests";
  ASSERT_EQ(r.exitCode, 0) << ReadFile(path + ".log");
}

// Decodes the whole file; answers ffmpeg's complaints, empty when it played cleanly.
inline std::string DecodeErrors(const std::string& path) {
  const RunResult r =
      RunLogged({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"}, path + ".log");
  if (!r.error.empty()) return r.error;
  const std::string log = ReadFile(path + ".log");
  if (r.exitCode != 0) return "exit " + std::to_string(r.exitCode) + ": " + log;
  return log;
}

}  // namespace ombrik::testing
