// The command line of ombrik-cli, parsed into what a run needs.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "album/selection.h"
#include "download/name_format.h"
#include "download/target_name.h"

namespace ombrik::cli {

enum class Command { List, Get, Help, Version };

// "500K", "2M", "1.5M", "4096": bytes a second (K, M and G count 1024); nullopt when malformed
// or below 1K.
std::optional<std::int64_t> ParseRate(std::string_view text);

struct Options {
  Command command = Command::Help;
  std::string link;          // UTF-8, as typed
  std::string folder = ".";  // get: where the files go
  ExistingFileMode existing = ExistingFileMode::ReplaceExisting;
  int retries = 3;     // further tries of a page or track that failed in a way that can heal
  int jobs = 3;        // get: transfers at once
  bool resume = true;  // get: continue part files an earlier run left
  bool json = false;   // one JSON object per line on standard output (a track, or a
                       // track's outcome)
  bool quiet = false;
  std::optional<std::string> apiOrigin;
  std::optional<std::string> caFile;  // --cacert
  bool insecure = false;              // --insecure
  std::optional<int> timeoutSeconds;
  std::optional<ItemSelection> items;          // every track when absent
  std::optional<std::string> proxy;            // scheme://host:port
  std::chrono::milliseconds sleepRequests{0};  // a pause between page requests
  // get only:
  NameFormat nameFormat = NameFormat::Default();
  bool embedMetadata = false;
  std::string album;   // tags: the album's name
  std::string artist;  // tags: the artist's
  std::optional<std::string> downloadArchive;
  std::int64_t limitRate = 0;  // bytes a second across all transfers; 0: none
};

// Options on success; otherwise the text of the first error (a usage error).
struct ParseResult {
  std::optional<Options> options;
  std::string error;
};

ParseResult ParseCommandLine(const std::vector<std::string_view>& args);

// The --help text.
extern const char* const kUsage;
inline constexpr const char* kVersionText = "Ombrik 1.0.0.0";

}  // namespace ombrik::cli
