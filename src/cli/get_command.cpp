// ombrik-cli get: the album listed, then the tracks picked downloaded into the folder.
#include <cstdio>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "cli/command_support.h"
#include "cli/commands.h"
#include "download/album_download.h"
#include "frontend/texts.h"
#include "platform/utf8_path.h"

namespace ombrik::cli {

int RunGet(const Options& options, const StopOnSignals& signals) {
  std::string folder = options.folder;
  // The folder is made first, so an unusable folder fails as a usage error before any request is
  // sent.
  if (std::string error; !PrepareFolder(folder, error)) return UsageError(error);
  const RunSettings settings = MakeRunSettings(options);
  // Opened before the listing, so that a second run on the same archive stops before it asks
  // the service for anything.
  std::optional<DownloadArchive> archive;
  if (options.downloadArchive) {
    archive = OpenDownloadArchive(*options.downloadArchive);
    if (!archive) return kUsageOrNoList;
  }
  // With --json, finished tracks go to standard output as JSON lines, while progress stays on
  // standard error.
  const TerminalSettings terminal = MakeTerminalSettings(options, options.json ? stdout : nullptr);
  ListingReport listingReport(terminal, {});
  // The listing keeps its tracks, because ChooseAlbumTracks picks the tracks to fetch from them
  // below.
  const Listing album = ListAlbum(options.link, MakeListingOptions(options, settings, /*keepTracks=*/true),
                                  listingReport, signals.token());
  // A stop by signal during the listing ends the run with that signal's status before any track is
  // picked.
  if (signals.ExitStatus() != 0) return signals.ExitStatus();
  if (const auto status = NoList(album)) return *status;

  const AlbumTracks wanted = ChooseAlbumTracks(album.albumId, album.tracks, options.items);
  if (wanted.tracks.empty()) return kAllDone;  // an empty album: nothing to fetch
  DownloadOptions download = MakeDownloadOptions(options, settings);
  download.nameFormat = options.nameFormat;
  download.embedTags = options.embedMetadata;
  download.tagAlbum = options.album;
  download.tagArtist = options.artist;
  download.archive = archive ? &*archive : nullptr;
  DownloadReport report(terminal, wanted.tracks, wanted.albumIndexes, wanted.albumSize);
  // On a stop the report is silenced at once; the callback stays registered until the function
  // returns, so it covers the whole download.
  std::stop_callback silence(signals.token(), [&report] { report.Silence(); });
  const AlbumDownload result = DownloadAlbum(wanted, Utf8Path(folder), std::move(download), report, signals.token());
  report.End();
  if (signals.ExitStatus() != 0) return signals.ExitStatus();
  if (!options.quiet) {
    PrintLine(stderr, texts::DownloadedCount(result.there));
    PrintLine(stderr, std::string(texts::kAllDone));
  }
  // Exit 0 only when every page was listed, every picked track is there and the archive never
  // failed; any other outcome gives kSomeFailed.
  return !PagesFailed(album) && result.AllThere() && !report.archiveFailed() ? kAllDone : kSomeFailed;
}

}  // namespace ombrik::cli
