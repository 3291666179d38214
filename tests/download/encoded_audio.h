// Real audio files made by ffmpeg at test time (scripts/install-deps.sh installs it; without
// it the tests fail rather than skip), and a check that a file still plays. On Windows, which has
// no encoder, the same files made when the tests were built (encoded_samples.txt), and no check.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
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

#ifdef _WIN32
// The sample made for these output options: the one listed with them, of the path's extension
// where the options name no container; empty when there is none.
inline std::filesystem::path EncodedSample(const std::string& path, const std::vector<std::string>& format) {
  const bool container = std::find(format.begin(), format.end(), "-f") != format.end();
  std::ifstream list(Utf8Path(OMBRIK_ENCODED_SAMPLE_LIST));
  for (std::string line; std::getline(list, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string name;
    words >> name;
    std::vector<std::string> options;
    for (std::string word; words >> word;) options.push_back(word);
    if (options != format) continue;
    if (!container && Utf8Path(name).extension() != Utf8Path(path).extension()) continue;
    return Utf8Path(OMBRIK_ENCODED_SAMPLES) / Utf8Path(name);
  }
  return {};
}

// A 0.2 s tone in the given format (ffmpeg's output options), titled "Old".
inline void Encode(const std::string& path, const std::vector<std::string>& format) {
  const std::filesystem::path sample = EncodedSample(path, format);
  std::string options;
  for (const std::string& word : format) options += " " + word;
  ASSERT_FALSE(sample.empty()) << "no sample for" << options << ": list it in tests/download/encoded_samples.txt";
  std::error_code error;
  std::filesystem::remove(Utf8Path(path), error);  // MinGW's copy_file does not overwrite
  std::filesystem::copy_file(sample, Utf8Path(path), error);
  ASSERT_FALSE(error) << PathUtf8(sample) << ": " << error.message();
}
#else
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
#endif

}  // namespace ombrik::testing
