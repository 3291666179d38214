// What the commands of ombrik-cli share: exit statuses, usage errors, the run's settings and
// terminal from the options, the download folder and the download archive.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "catalogue/listing.h"
#include "cli/cli_options.h"
#include "cli/terminal_report.h"
#include "download/archive.h"
#include "download/download.h"
#include "frontend/settings.h"

namespace ombrik::cli {

inline constexpr int kAllDone = 0;
inline constexpr int kSomeFailed = 1;
inline constexpr int kUsageOrNoList = 2;
// Further tries of what can heal, when --retries does not say.
inline constexpr int kCommandLineRetries = 3;

// "2026-12-13 08:00:05": seconds since the epoch in local time.
std::string LocalTime(std::int64_t seconds);

// Prints the usage error and returns kUsageOrNoList.
int UsageError(const std::string& text);

// The settings the core is given: the options, then the environment, then the defaults.
RunSettings MakeRunSettings(const Options& options);

// How an album is listed: the service, retries, network and pace of `settings` and the options.
ListingOptions MakeListingOptions(const Options& options, const RunSettings& settings, bool keepTracks);

// How tracks are fetched, as the options say: what to do with existing files, transfers at once,
// retries, resume, network and pace. Naming, tags, the album's places and the archive are left
// to the command.
DownloadOptions MakeDownloadOptions(const Options& options, const RunSettings& settings);

// Standard error as the reports use it: live lines on a terminal, the terminal's width;
// `trackJson` gets one JSON object per finished track (null: none).
TerminalSettings MakeTerminalSettings(const Options& options, std::FILE* trackJson = nullptr);

// The folder as the download gets it: created when missing, no trailing "/".
bool PrepareFolder(std::string& folder, std::string& error);

// Opens (creating and locking) a download archive, warning about its damaged lines on standard
// error; nullopt, with the error printed, when it cannot be used.
std::optional<DownloadArchive> OpenDownloadArchive(const std::string& file);

// A listing that gave nothing to go on: the message printed and kUsageOrNoList; nullopt when the
// album was listed (perhaps with some pages missing).
std::optional<int> NoList(const Listing& album);

}  // namespace ombrik::cli
