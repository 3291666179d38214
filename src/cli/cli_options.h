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
#include "ombrik_version.h"
#include "sync/subscriptions.h"

namespace ombrik::cli {

enum class Command { List, Get, Help, Version, Subscribe, Unsubscribe, Subscriptions, Sync, Schedule };

// schedule's word: turn the daily sync on or off, or tell how it stands.
enum class ScheduleAction { On, Off, Status };

// "500K", "2M", "1.5M", "4096": bytes a second (K, M and G count 1024); nullopt when malformed
// or below 1K.
std::optional<std::int64_t> ParseRate(std::string_view text);

struct Options {
  Command command = Command::Help;
  std::optional<Command> helpFor;     // Help after a command word: that command's help
  std::string link;                   // UTF-8, as typed; the one operand of a command that takes one
  std::vector<std::string> operands;  // the words after the command word (sync's albums)
  std::string folder = ".";           // get, subscribe: where the files go
  ExistingFileMode existing = ExistingFileMode::ReplaceExisting;
  std::optional<int> retries;  // further tries of a page or track that failed in a way that can heal;
                               // none: the command line's default
  int jobs = 3;                // get, sync: transfers at once
  bool resume = true;          // get, sync: continue part files an earlier run left
  bool json = false;           // one JSON object per line on standard output (a track, or a
                               // track's outcome)
  bool quiet = false;
  bool verbose = false;  // -v: each host's way (its proxy or direct) on standard error
  std::optional<std::string> apiOrigin;
  std::optional<std::string> caFile;  // --cacert
  bool insecure = false;              // --insecure
  std::optional<int> timeoutSeconds;
  std::optional<ItemSelection> items;          // every track when absent
  std::string itemsText;                       // --items as given, for a subscription to keep
  std::optional<std::string> proxy;            // scheme://host:port; "": direct
  std::chrono::milliseconds sleepRequests{0};  // a pause between page requests
  // how tracks are fetched and named (get; subscribe and sync take some, as the option table says):
  NameFormat nameFormat = NameFormat::Default();
  std::string nameFormatText;     // --filename as given, for a subscription to keep; empty: the default
  bool windowsFilenames = false;  // names Windows takes, whatever the folder's file system
  bool embedMetadata = false;
  std::string album;   // tags: the album's name
  std::string artist;  // tags: the artist's
  std::optional<std::string> downloadArchive;
  std::int64_t limitRate = 0;  // bytes a second across all transfers; 0: none
  // subscribe:
  std::optional<FeedUrl> feedUrl;  // where the folder is served; none: no feed
  // sync:
  bool dryRun = false;  // list what would be fetched; fetch nothing
  bool noWait = false;  // skip an album another sync holds instead of waiting
  // schedule:
  ScheduleAction schedule = ScheduleAction::Status;
};

// Options on success; otherwise the text of the first error (a usage error).
struct ParseResult {
  std::optional<Options> options;
  std::string error;
};

ParseResult ParseCommandLine(const std::vector<std::string_view>& args);

// The --help text: of every command, or of one.
std::string HelpText(std::optional<Command> command = std::nullopt);
inline constexpr const char* kVersionText = kVersionLine;

}  // namespace ombrik::cli
