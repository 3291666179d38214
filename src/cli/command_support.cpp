/*
 * Builds what each command hands to the core from the parsed Options. MakeRunSettings comes first,
 * and the listing and download options copy the service origin, retry and network from its result;
 * the terminal settings describe standard error. The file also prepares the download folder, opens
 * the download archive with its warnings, and turns a listing that gave nothing into a printed
 * message and exit status. Messages go to standard error through VisibleText.
 */
#include "cli/command_support.h"

#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

#include "cli/visible_text.h"
#include "frontend/reasons.h"
#include "frontend/texts.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/utf8_path.h"
#include "web/proxy.h"

namespace ombrik::cli {

// If localtime fails, local stays all zero and that zeroed time is formatted, so the function
// still returns text.
std::string LocalTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  {
    // std::localtime's result may be one buffer for the process; it is copied while held.
    static std::mutex guard;
    const std::lock_guard lock(guard);
    if (const std::tm* converted = std::localtime(&t)) local = *converted;
  }
  // 32 bytes hold the 19 characters of the format plus the terminator.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

int UsageError(const std::string& text) {
  std::fprintf(stderr, "ombrik-cli: %s\nTry 'ombrik-cli --help'.\n", VisibleText(text).c_str());
  return kUsageOrNoList;
}

namespace {

// "scheme://host:port" of a URL: the part a proxy is chosen for.
std::string OriginOf(const std::string& url) {
  // Without "://" the whole string is treated as its own origin.
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  return url.substr(0, url.find_first_of("/?#", scheme + 3));
}

const char* SourceName(ProxySource source) {
  switch (source) {
    case ProxySource::Named:
      return "--proxy";
    case ProxySource::Environment:
      return "the environment";
    case ProxySource::System:
      return "the system's setting";
    case ProxySource::Direct:
      // Direct gives an empty name; the teller asks for a source only when the route has a proxy.
      break;
  }
  return "";
}

// -v: each origin's way, once, as the transfers take it.
std::function<void(const std::string&, const ProxyRoute&)> RouteTeller() {
  // The set and its lock sit behind a shared_ptr, so every copy of the returned function shares
  // one record of the origins already told.
  struct Told {
    std::mutex mutex;
    std::set<std::string> origins;
  };
  return [told = std::make_shared<Told>()](const std::string& url, const ProxyRoute& route) {
    const std::string origin = OriginOf(url);
    const std::lock_guard lock(told->mutex);
    // insert reports false for an origin already in the set, so each origin is printed at most
    // once per teller, even when several transfers call it together.
    if (!told->origins.insert(origin).second) return;
    const std::string line = route.proxy.empty()
                                 ? "ombrik-cli: " + origin + " directly"
                                 : "ombrik-cli: " + origin + " through the proxy " + ProxyForDisplay(route.proxy) +
                                       " (" + SourceName(route.source) + ")";
    std::fprintf(stderr, "%s\n", VisibleText(line).c_str());
  };
}

}  // namespace

RunSettings MakeRunSettings(const Options& options) {
  RunSettings settings = ombrik::MakeRunSettings({.apiOrigin = options.apiOrigin,
                                                  .caFile = options.caFile,
                                                  .insecure = options.insecure,
                                                  .timeoutSeconds = options.timeoutSeconds,
                                                  .retries = options.retries,
                                                  .proxy = options.proxy},
                                                 kCommandLineRetries);
  // The teller is installed only with -v; otherwise onProxyRoute stays as the core's
  // MakeRunSettings left it.
  if (options.verbose) settings.network.onProxyRoute = RouteTeller();
  return settings;
}

ListingOptions MakeListingOptions(const Options& options, const RunSettings& settings, bool keepTracks) {
  // The origin, retry and network come from settings rather than from options, so they already
  // include the environment and the defaults.
  return {.apiOrigin = settings.apiOrigin,
          .retry = settings.retry,
          .network = settings.network,
          .pauseBetweenPages = options.sleepRequests,
          .keepTracks = keepTracks};
}

DownloadOptions MakeDownloadOptions(const Options& options, const RunSettings& settings) {
  DownloadOptions download;
  download.existing = options.existing;
  // Without the option the folder's file system decides, as in the window.
  download.names = options.windowsFilenames ? NameRules::Windows : NameRules::FolderDecides;
  download.fetch.jobs = options.jobs;
  download.fetch.retry = settings.retry;
  download.fetch.resume = options.resume;
  download.fetch.network = settings.network;
  download.fetch.maxBytesPerSecond = options.limitRate;
  return download;
}

TerminalSettings MakeTerminalSettings(const Options& options, std::FILE* trackJson) {
  // Live progress and width are asked of the platform on each call.
  return {.err = stderr,
          .quiet = options.quiet,
          .liveProgress = platform::ErrorStreamTakesLiveLines(),
          .width = platform::ErrorStreamWidth(),
          .trackJson = trackJson};
}

bool PrepareFolder(std::string& folder, std::string& error) {
  // Without trailing separators, but a root stays one: "/", or "C:\" on Windows.
#ifdef _WIN32
  const auto trailing = [&] {
    // A three-character "X:" plus separator is a drive root and keeps its separator: "C:\" stays,
    // while "C:\music\" becomes "C:\music".
    const bool driveRoot = folder.size() == 3 && folder[1] == ':';
    return folder.size() > 1 && !driveRoot && (folder.ends_with('/') || folder.ends_with('\\'));
  };
#else
  // For example "out//" becomes "out", while "/" stays as it is.
  const auto trailing = [&] { return folder.size() > 1 && folder.ends_with('/'); };
#endif
  while (trailing()) folder.pop_back();
  std::error_code ec;
  const std::filesystem::path path = Utf8Path(folder);
  // The outcome is read from ec, not from an exception.
  platform::CreateFolders(path, ec);
  if (ec) {
    error = "cannot use the folder " + folder + (ec ? ": " + ec.message() : "");
    return false;
  }
  return true;
}

std::optional<DownloadArchive> OpenDownloadArchive(const std::string& file) {
  ArchiveOpenResult opened = DownloadArchive::Open(Utf8Path(file));
  if (!opened.archive) {
    std::fprintf(stderr, "ombrik-cli: cannot use the download archive %s: %s\n", VisibleText(file).c_str(),
                 DescribeArchiveFailure(opened.failure).c_str());
    return std::nullopt;
  }
  // Each warning names one skipped line; the archive may count more damaged lines than it keeps
  // warnings for.
  for (const ArchiveWarning& warning : opened.archive->warnings()) {
    std::fprintf(stderr, "ombrik-cli: warning: %s line %zu skipped: %s\n", VisibleText(file).c_str(), warning.line,
                 DescribeArchiveDamage(warning.damage).c_str());
  }
  // For example, 12 damaged lines with 10 warnings print "2 more damaged lines skipped".
  if (opened.archive->damagedLines() > opened.archive->warnings().size()) {
    std::fprintf(stderr, "ombrik-cli: warning: %zu more damaged lines skipped\n",
                 opened.archive->damagedLines() - opened.archive->warnings().size());
  }
  // Damaged lines do not stop the open; only a failed open returns nullopt.
  return std::move(opened.archive);
}

std::optional<int> NoList(const Listing& album) {
  // NoListFailure decides whether the listing counts as failed; the album's status only picks the
  // message.
  const std::optional<Failure> why = NoListFailure(album);
  if (!why) return std::nullopt;
  // A link with no album id gets its own text instead of the service's reason.
  if (album.status == ListingStatus::NoAlbumId) {
    PrintLine(stderr, std::string(texts::kNoAlbumId));
    return kUsageOrNoList;
  }
  std::fprintf(stderr, "ombrik-cli: the service gave no track list for album %s: %s\n",
               VisibleText(album.albumId).c_str(), VisibleText(Describe(*why)).c_str());
  return kUsageOrNoList;
}

}  // namespace ombrik::cli
