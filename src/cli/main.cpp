// ombrik-cli: lists an album's tracks or downloads them, from a terminal or a script, through
// the same album library as the window.
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "catalogue/listing.h"
#include "cli/cli_options.h"
#include "cli/list_output.h"
#include "cli/terminal_report.h"
#include "cli/visible_text.h"
#include "download/download.h"
#include "frontend/reasons.h"
#include "frontend/settings.h"
#include "frontend/texts.h"

namespace {

using namespace ombrik;
using namespace ombrik::cli;

constexpr int kAllDone = 0;
constexpr int kSomeFailed = 1;
constexpr int kUsageOrNoList = 2;
constexpr int kCommandLineRetries = 3;

// Ctrl-C and SIGTERM stop the run: a thread of its own waits for them (they are blocked in every
// other thread) and asks the run to stop, which a signal handler could not do safely.
class StopOnSignals {
 public:
  StopOnSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    // Before any other thread exists, so that all of them inherit the mask.
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    std::thread([this] {
      int signal = 0;
      while (sigwait(&signals_, &signal) != 0) {
      }
      signal_.store(signal);
      stop_.request_stop();
    }).detach();
  }

  std::stop_token token() const { return stop_.get_token(); }
  // 128 + the signal that stopped the run, or 0.
  int ExitStatus() const { return signal_.load() == 0 ? 0 : 128 + signal_.load(); }

 private:
  sigset_t signals_;
  std::stop_source stop_;
  std::atomic<int> signal_{0};
};

int UsageError(const std::string& text) {
  std::fprintf(stderr, "ombrik-cli: %s\nTry 'ombrik-cli --help'.\n", VisibleText(text).c_str());
  return kUsageOrNoList;
}

int TerminalWidth() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// The folder as the download gets it: created when missing, no trailing "/".
bool PrepareFolder(std::string& folder, std::string& error) {
  while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder, ec)) {
    error = "cannot use the folder " + folder + (ec ? ": " + ec.message() : "");
    return false;
  }
  return true;
}

int Run(const Options& options, const StopOnSignals& signals) {
  std::string folder = options.folder;
  if (options.command == Command::Get) {
    if (std::string error; !PrepareFolder(folder, error)) return UsageError(error);
  }
  const RunSettings settings = MakeRunSettings({.apiOrigin = options.apiOrigin,
                                                .caFile = options.caFile,
                                                .insecure = options.insecure,
                                                .timeoutSeconds = options.timeoutSeconds,
                                                .retries = options.retries,
                                                .proxy = options.proxy},
                                               kCommandLineRetries);
  // Opened before the listing, so that a second run on the same archive stops before it asks
  // the service for anything.
  std::optional<DownloadArchive> archive;
  if (options.downloadArchive) {
    ArchiveOpenResult opened = DownloadArchive::Open(*options.downloadArchive);
    if (!opened.archive) {
      std::fprintf(stderr, "ombrik-cli: cannot use the download archive %s: %s\n",
                   VisibleText(*options.downloadArchive).c_str(), DescribeArchiveFailure(opened.failure).c_str());
      return kUsageOrNoList;
    }
    archive = std::move(opened.archive);
    for (const ArchiveWarning& warning : archive->warnings()) {
      std::fprintf(stderr, "ombrik-cli: warning: %s line %zu skipped: %s\n",
                   VisibleText(*options.downloadArchive).c_str(), warning.line,
                   DescribeArchiveDamage(warning.damage).c_str());
    }
    if (archive->damagedLines() > archive->warnings().size()) {
      std::fprintf(stderr, "ombrik-cli: warning: %zu more damaged lines skipped\n",
                   archive->damagedLines() - archive->warnings().size());
    }
  }
  const TerminalSettings terminal{.err = stderr,
                                  .quiet = options.quiet,
                                  .liveProgress = ::isatty(STDERR_FILENO) == 1,
                                  .width = TerminalWidth(),
                                  .trackJson = options.command == Command::Get && options.json ? stdout : nullptr};
  const auto selected = [&options](int place) { return !options.items || options.items->Contains(place + 1); };

  // A listing writes each track as soon as its page is read, and keeps none.
  const bool listing = options.command == Command::List;
  TrackListWriter listOut(stdout, options.json ? ListFormat::Json : ListFormat::Tabs);
  ListingReport listingReport(terminal, [&](int place, const Track& track) {
    if (listing && selected(place)) listOut.Write(track);
  });
  const Listing album = ListAlbum(options.link,
                                  {.apiOrigin = settings.apiOrigin,
                                   .retry = settings.retry,
                                   .network = settings.network,
                                   .pauseBetweenPages = options.sleepRequests,
                                   .keepTracks = !listing},
                                  listingReport, signals.token());
  const bool written = !listing || listOut.Finish();
  if (signals.ExitStatus() != 0) return signals.ExitStatus();

  if (album.status == ListingStatus::NoAlbumId) {
    PrintLine(stderr, std::string(texts::kNoAlbumId));
    return kUsageOrNoList;
  }
  const bool pagesFailed = PagesFailed(album);
  if (GaveNoList(album)) {
    std::string why;
    if (!album.failedPages.empty() && album.failedPages.front().page == 0) {
      why = ": " + Describe(album.failedPages.front().failure);
    }
    std::fprintf(stderr, "ombrik-cli: the service gave no track list for album %s%s\n",
                 VisibleText(album.albumId).c_str(), VisibleText(why).c_str());
    return kUsageOrNoList;
  }

  if (listing) {
    if (!written) {
      std::perror("ombrik-cli: standard output");
      return kSomeFailed;
    }
    return pagesFailed ? kSomeFailed : kAllDone;
  }

  SelectedTracks wanted = SelectTracks(album.tracks, options.items);
  if (wanted.tracks.empty()) return kAllDone;  // an empty album: nothing to fetch
  DownloadOptions download;
  download.albumIndexes = std::move(wanted.albumIndexes);
  download.existing = options.existing;
  download.fetch.jobs = options.jobs;
  download.fetch.retry = settings.retry;
  download.fetch.resume = options.resume;
  download.fetch.network = settings.network;
  download.fetch.maxBytesPerSecond = options.limitRate;
  download.nameFormat = options.nameFormat;
  download.albumId = album.albumId;
  download.albumTracks = static_cast<int>(album.tracks.size());
  download.embedTags = options.embedMetadata;
  download.tagAlbum = options.album;
  download.tagArtist = options.artist;
  download.archive = archive ? &*archive : nullptr;
  DownloadReport report(terminal, wanted.tracks, download.albumIndexes, download.albumTracks);
  std::stop_callback silence(signals.token(), [&report] { report.Silence(); });
  const std::vector<TrackReport> reports = DownloadTracks(wanted.tracks, folder, download, report, signals.token());
  report.End();
  if (signals.ExitStatus() != 0) return signals.ExitStatus();
  if (!options.quiet) {
    PrintLine(stderr, texts::DownloadedCount(report.fetched()));
    PrintLine(stderr, std::string(texts::kAllDone));
  }
  const bool allThere = std::all_of(reports.begin(), reports.end(), [](const TrackReport& r) { return r.ok(); });
  return !pagesFailed && allThere && !report.archiveFailed() ? kAllDone : kSomeFailed;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const ParseResult parsed = ParseCommandLine(args);
  if (!parsed.options) return UsageError(parsed.error);
  const Options& options = *parsed.options;
  if (options.command == Command::Help) {
    std::fputs(kUsage, stdout);
    return kAllDone;
  }
  if (options.command == Command::Version) {
    std::puts(kVersionText);
    return kAllDone;
  }
  // Never freed: its thread waits for a signal until the process ends.
  static const StopOnSignals& signals = *new StopOnSignals();
  return Run(options, signals);
}
