// ombrik-cli list: each track written as soon as its page is read, and none kept.
#include <cstdio>

#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/list_output.h"

namespace ombrik::cli {

int RunList(const Options& options, const StopOnSignals& signals) {
  const RunSettings settings = MakeRunSettings(options);
  TrackListWriter listOut(stdout, options.json ? ListFormat::Json : ListFormat::Tabs);
  // The callback's place counts from 0 and --items positions from 1, hence place + 1: the first
  // track, at place 0, matches item 1.
  ListingReport listingReport(MakeTerminalSettings(options), [&](int place, const Track& track) {
    if (!options.items || options.items->Contains(place + 1)) listOut.Write(track);
  });
  const Listing album = ListAlbum(options.link, MakeListingOptions(options, settings, /*keepTracks=*/false),
                                  listingReport, signals.token());
  const bool written = listOut.Finish();
  // A stop by signal outranks every other result, then an album with no list, then a failed write
  // to standard output, and only after those PagesFailed.
  if (signals.ExitStatus() != 0) return signals.ExitStatus();
  if (const auto status = NoList(album)) return *status;
  if (!written) {
    std::perror("ombrik-cli: standard output");
    return kSomeFailed;
  }
  return PagesFailed(album) ? kSomeFailed : kAllDone;
}

}  // namespace ombrik::cli
