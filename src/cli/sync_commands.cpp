// ombrik-cli subscribe, unsubscribe, subscriptions and sync: the albums a listener follows, kept
// up to date by the sync library, with the same reports as get.
#include "cli/sync_commands.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/album_link.h"
#include "cli/command_support.h"
#include "cli/list_output.h"
#include "cli/terminal_report.h"
#include "cli/visible_text.h"
#include "frontend/reasons.h"
#include "frontend/settings.h"
#include "platform/file_system.h"
#include "platform/utf8_path.h"
#include "sync/forwarding_events.h"
#include "sync/subscriptions.h"
#include "sync/sync.h"
#include "sync/sync_state.h"

namespace ombrik::cli {
namespace {

namespace fs = std::filesystem;

// Where subscriptions and state live; nullopt, with the error printed, when nothing says.
std::optional<SyncPaths> Paths() {
  // Only the missing location is reported here; every caller turns nullopt into kUsageOrNoList
  // without printing more.
  std::optional<SyncPaths> paths = MakeSyncPaths();
  if (!paths) {
    std::fprintf(stderr,
                 "ombrik-cli: cannot tell where to keep subscriptions: set HOME, or XDG_CONFIG_HOME and "
                 "XDG_STATE_HOME\n");
  }
  return paths;
}

// The subscriptions file, read; nullopt, with where and why printed, when it cannot be used.
std::optional<std::vector<Subscription>> Load(const SyncPaths& paths) {
  SubscriptionsLoad loaded = LoadSubscriptions(paths.subscriptions);
  if (!loaded.error) return std::move(loaded.subscriptions);
  const ConfigError& e = *loaded.error;
  std::string where = PathUtf8(e.file);
  if (e.line > 0) where += ":" + std::to_string(e.line) + (e.column > 0 ? ":" + std::to_string(e.column) : "");
  std::fprintf(stderr, "ombrik-cli: %s: %s\n", VisibleText(where).c_str(), VisibleText(e.message).c_str());
  return std::nullopt;
}

// Opens the state database. A null result means Open failed; its error text is printed with the
// database path, so callers only need to return.
std::unique_ptr<SyncState> OpenState(const SyncPaths& paths) {
  std::string error;
  std::unique_ptr<SyncState> state = SyncState::Open(paths.stateDatabase, error);
  if (!state) {
    std::fprintf(stderr, "ombrik-cli: cannot use the sync state %s: %s\n",
                 VisibleText(PathUtf8(paths.stateDatabase)).c_str(), VisibleText(error).c_str());
  }
  return state;
}

// Two folders count as the same when they match after lexical normalisation, or when the platform
// says they are the same file. An error from that check is ignored, so such folders count as
// different.
bool SameFolder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return a.lexically_normal() == b.lexically_normal() || platform::SameFile(a, b, ec);
}

// What sync tells, on standard error: the listing's caption and pages as get shows them, and the
// download's lines, live on a terminal; one line per album at its end (or one JSON object on
// standard output).
class SyncReporter final : public ForwardListingEvents<ForwardDownloadEvents<SyncEvents>> {
 public:
  // The listing report gets an empty per-track callback, so listing pages only count tracks and
  // report failed pages.
  explicit SyncReporter(const TerminalSettings& terminal) : terminal_(terminal), listing_(terminal, {}) {}

  void WaitingForAlbum(const Subscription& subscription) override {
    if (!terminal_.quiet) {
      PrintLine(terminal_.err, "album " + subscription.albumId + ": another sync holds it; waiting");
    }
  }
  // Each fetch gets a fresh DownloadReport. If a stop already silenced this reporter, the new
  // report starts silenced too, so a signal that arrives before the fetch still keeps the live
  // display off.
  void FetchStarting(std::span<const Track> tracks, std::span<const int> indexes, int albumTracks) override {
    std::lock_guard lock(mutex_);
    download_.emplace(terminal_, tracks, indexes, albumTracks);
    if (silenced_) download_->Silence();
  }
  // After the album: the live lines cleared.
  void EndAlbum() {
    // Ends and drops the download report under the lock, so a Silence from another thread never
    // reaches a report that is being destroyed.
    std::lock_guard lock(mutex_);
    if (download_) download_->End();
    download_.reset();
  }
  // Stops the live display (a stop was requested); from any thread.
  void Silence() {
    std::lock_guard lock(mutex_);
    silenced_ = true;
    if (download_) download_->Silence();
  }

 private:
  // Listing events go to listing_ for the whole album. Download events reach download_ only after
  // FetchStarting created it; before that, DownloadTarget returns null.
  ListingEvents* ListingTarget() override { return &listing_; }
  // The download's report, from the start of the fetch on.
  DownloadEvents* DownloadTarget() override { return download_ ? &*download_ : nullptr; }

  std::mutex mutex_;  // the download report's creation against a signal's Silence
  bool silenced_ = false;
  TerminalSettings terminal_;
  ListingReport listing_;
  std::optional<DownloadReport> download_;
};

// Builds a JSON array of the failed tracks, pairing reports[i] with newTracks[i] by index. A comma
// goes before every element once the text has grown past the opening "[".
std::string Failures(const SyncReport& report) {
  std::string json = "[";
  for (std::size_t i = 0; i < report.reports.size(); ++i) {
    if (report.reports[i].outcome != TrackOutcome::Failed) continue;
    if (json.size() > 1) json += ",";
    JsonObject(json)
        .String("title", report.newTracks[i].title)
        .String("reason", Describe(report.reports[i].failure))
        .End();
  }
  return json + "]";
}

void PrintAlbumJson(const SyncReport& report) {
  // listed is null for albums that were not listed or were skipped; every other outcome gives the
  // count.
  const bool listed = report.outcome != SyncOutcome::NotListed && report.outcome != SyncOutcome::Skipped;
  std::string json;
  JsonObject object(json);
  object.String("albumId", report.albumId).String("folder", PathUtf8(report.folder));
  object.String("outcome", SyncOutcomeName(report.outcome));
  if (listed) {
    object.Integer("listed", report.listed);
  } else {
    object.Null("listed");
  }
  object.Integer("new", static_cast<long long>(report.newTracks.size()))
      .Integer("fetched", report.fetched)
      .Integer("failed", report.failed)
      .Json("failures", Failures(report));
  // The reason is added only for NotListed. A non-empty problem is added whatever the outcome.
  if (report.outcome == SyncOutcome::NotListed) object.String("reason", Describe(report.listingFailure));
  if (!report.problem.empty()) object.String("problem", report.problem);
  object.End();
  std::printf("%s\n", json.c_str());
  // Flushed after each album, so a reader of standard output gets each line as soon as its album
  // ends.
  std::fflush(stdout);
}

void PrintAlbumLines(const SyncReport& report, bool dryRun) {
  const std::string album = "album " + report.albumId + " (" + PathUtf8(report.folder) + ")";
  // The three outcomes that fetched nothing print one line and stop; every other outcome goes on
  // to the counts.
  switch (report.outcome) {
    case SyncOutcome::NotListed:
      PrintLine(stderr, album + ": not listed: " + Describe(report.listingFailure));
      return;
    case SyncOutcome::Skipped:
      PrintLine(stderr, album + ": skipped, another sync holds it");
      return;
    case SyncOutcome::Cancelled:
      PrintLine(stderr, album + ": stopped");
      return;
    default:
      break;
  }
  // A dry run lists the new tracks with their indexes from newIndexes, which runs parallel to
  // newTracks. For example, an entry reads "  [12] Title".
  if (dryRun) {
    PrintLine(stderr, album + ": " + std::to_string(report.newTracks.size()) + " new of " +
                          std::to_string(report.listed) + ", would fetch:");
    for (std::size_t i = 0; i < report.newTracks.size(); ++i) {
      PrintLine(stderr, "  [" + std::to_string(report.newIndexes[i]) + "] " + report.newTracks[i].title);
    }
    return;
  }
  PrintLine(stderr, album + ": " + std::to_string(report.listed) + " listed, " +
                        std::to_string(report.newTracks.size()) + " new, " + std::to_string(report.fetched) +
                        " fetched, " + std::to_string(report.failed) + " failed");
  // Failed tracks are printed one per line with their reason, matched to newTracks by index as in
  // Failures.
  for (std::size_t i = 0; i < report.reports.size(); ++i) {
    if (report.reports[i].outcome != TrackOutcome::Failed) continue;
    PrintLine(stderr, "  " + report.newTracks[i].title + ": " + Describe(report.reports[i].failure));
  }
  // When the album failed, no track failed, and the listing reports a failure, that listing
  // failure is shown as what went wrong.
  if (report.outcome == SyncOutcome::Failed && report.failed == 0 && report.listingFailure.failed()) {
    PrintLine(stderr, "  some pages could not be read: " + Describe(report.listingFailure));
  }
  if (!report.problem.empty()) PrintLine(stderr, "  " + report.problem);
}

}  // namespace

// Adds one subscription. The link must name an album, and the folder is made absolute, normalised
// and prepared. Subscribing the same album into the same folder again changes nothing and
// succeeds; into another folder it is a usage error. Only a failed write returns kSomeFailed.
int RunSubscribe(const Options& options) {
  const std::optional<SyncPaths> paths = Paths();
  if (!paths) return kUsageOrNoList;
  std::optional<std::vector<Subscription>> subscriptions = Load(*paths);
  if (!subscriptions) return kUsageOrNoList;
  const std::optional<std::string> albumId = AlbumIdFromLink(options.link);
  if (!albumId || albumId->empty()) return UsageError("the link names no album: " + options.link);

  // The absolute, normalised path lets later runs from any working directory find the same folder.
  std::string folder = PathUtf8(fs::absolute(Utf8Path(options.folder)).lexically_normal());
  if (std::string error; !PrepareFolder(folder, error)) return UsageError(error);
  if (const Subscription* existing = FindSubscription(*subscriptions, *albumId)) {
    if (!SameFolder(existing->folder, Utf8Path(folder))) {
      return UsageError("album " + *albumId + " is already subscribed into " + PathUtf8(existing->folder));
    }
    if (!options.quiet) {
      PrintLine(stderr, "album " + *albumId + " is already subscribed into " + PathUtf8(existing->folder) +
                            "; nothing changed");
    }
    return kAllDone;
  }
  // The settings as the option table parsed them, with their texts for the file.
  using NameFormatSetting = std::optional<Parsed<NameFormat>>;
  using ItemsSetting = std::optional<Parsed<ItemSelection>>;
  // Settings not given on the command line stay nullopt in the subscription. Name format and items
  // keep their original text beside the parsed value, so the file can store what the user wrote.
  Subscription subscription{
      .albumId = *albumId,
      .link = options.link,
      .folder = Utf8Path(folder),
      .filename = options.nameFormatText.empty() ? NameFormatSetting{}
                                                 : Parsed<NameFormat>{options.nameFormatText, options.nameFormat},
      .embedMetadata = options.embedMetadata,
      .album = options.album,
      .artist = options.artist,
      .items = options.items ? Parsed<ItemSelection>{options.itemsText, *options.items} : ItemsSetting{},
      .feedUrl = options.feedUrl,
      .windowsFilenames = options.windowsFilenames};
  // The check runs before the subscription is added, so a rejected one never reaches the file.
  if (const std::string problem = CheckSubscription(subscription); !problem.empty()) return UsageError(problem);
  subscriptions->push_back(subscription);
  // The whole list, old entries plus the new one, is saved in one call.
  if (const std::string error = SaveSubscriptions(paths->subscriptions, *subscriptions); !error.empty()) {
    std::fprintf(stderr, "ombrik-cli: cannot write %s: %s\n", VisibleText(PathUtf8(paths->subscriptions)).c_str(),
                 VisibleText(error).c_str());
    return kSomeFailed;
  }
  if (!options.quiet) PrintLine(stderr, "subscribed to album " + *albumId + " into " + folder);
  return kAllDone;
}

int RunUnsubscribe(const Options& options) {
  const std::optional<SyncPaths> paths = Paths();
  if (!paths) return kUsageOrNoList;
  std::optional<std::vector<Subscription>> subscriptions = Load(*paths);
  if (!subscriptions) return kUsageOrNoList;
  // The first operand is taken as the name, so the command needs at least one.
  const std::string& name = options.operands.front();
  const Subscription* found = FindSubscription(*subscriptions, name);
  if (!found) return UsageError("no subscription for " + name);
  // Id and folder are copied before erase_if, because found points into the vector that erase_if
  // rearranges.
  const std::string albumId = found->albumId;
  const std::string folder = PathUtf8(found->folder);
  // Removes every entry with that album id, not only the one found.
  std::erase_if(*subscriptions, [&albumId](const Subscription& s) { return s.albumId == albumId; });
  if (const std::string error = SaveSubscriptions(paths->subscriptions, *subscriptions); !error.empty()) {
    std::fprintf(stderr, "ombrik-cli: cannot write %s: %s\n", VisibleText(PathUtf8(paths->subscriptions)).c_str(),
                 VisibleText(error).c_str());
    return kSomeFailed;
  }
  if (!options.quiet) PrintLine(stderr, "unsubscribed from album " + albumId + "; its files stay in " + folder);
  return kAllDone;
}

// Prints one line per subscription with what the state database records for it: a JSON object each
// with --json, otherwise tab-separated text. An album with no last sync shows "never", and one
// with no last outcome shows "-" (null in JSON).
int RunSubscriptions(const Options& options) {
  const std::optional<SyncPaths> paths = Paths();
  if (!paths) return kUsageOrNoList;
  const std::optional<std::vector<Subscription>> subscriptions = Load(*paths);
  if (!subscriptions) return kUsageOrNoList;
  const std::unique_ptr<SyncState> state = OpenState(*paths);
  if (!state) return kUsageOrNoList;
  for (const Subscription& s : *subscriptions) {
    const AlbumState album = state->StateOf(s.albumId);
    if (options.json) {
      std::string line;
      JsonObject(line)
          .String("albumId", s.albumId)
          .String("link", s.link)
          .String("folder", PathUtf8(s.folder))
          .Integer("fetched", album.fetchedTracks)
          .StringOrNull("lastSync", album.lastSyncAt ? std::optional(LocalTime(*album.lastSyncAt)) : std::nullopt)
          .StringOrNull("lastOutcome", album.lastOutcome
                                           ? std::optional<std::string>(SyncOutcomeName(*album.lastOutcome))
                                           : std::nullopt)
          .End();
      std::printf("%s\n", line.c_str());
    } else {
      // Tab-separated, as list prints tracks: id, folder, tracks fetched, last sync, how it ended.
      std::printf("%s\t%s\t%d\t%s\t%s\n", VisibleText(s.albumId).c_str(), VisibleText(PathUtf8(s.folder)).c_str(),
                  album.fetchedTracks, album.lastSyncAt ? LocalTime(*album.lastSyncAt).c_str() : "never",
                  album.lastOutcome ? std::string(SyncOutcomeName(*album.lastOutcome)).c_str() : "-");
    }
  }
  // The hint for an empty list goes to standard error, so standard output stays empty.
  if (subscriptions->empty() && !options.quiet) {
    std::fprintf(stderr, "ombrik-cli: no subscriptions yet: ombrik-cli subscribe LINK -o FOLDER\n");
  }
  return std::fflush(stdout) == 0 ? kAllDone : kSomeFailed;
}

int RunSync(const Options& options, const StopOnSignals& signals) {
  const std::optional<SyncPaths> paths = Paths();
  if (!paths) return kUsageOrNoList;
  const std::optional<std::vector<Subscription>> subscriptions = Load(*paths);
  if (!subscriptions) return kUsageOrNoList;
  // The albums named, each once, in the order given; every album without names.
  std::vector<const Subscription*> albums;
  // Named albums are resolved first, so an unknown name fails the whole run before anything is
  // synced. Duplicates are compared by pointer: a name given twice, or two names that find the
  // same subscription, is synced once.
  for (const std::string& name : options.operands) {
    const Subscription* found = FindSubscription(*subscriptions, name);
    if (!found) return UsageError("no subscription for " + name);
    if (std::find(albums.begin(), albums.end(), found) == albums.end()) albums.push_back(found);
  }
  if (options.operands.empty()) {
    for (const Subscription& s : *subscriptions) albums.push_back(&s);
  }
  if (albums.empty()) {
    if (!options.quiet) std::fprintf(stderr, "ombrik-cli: no subscriptions yet: ombrik-cli subscribe LINK -o FOLDER\n");
    return kAllDone;
  }
  // The state database is opened only after the album list is known to be non-empty.
  const std::unique_ptr<SyncState> state = OpenState(*paths);
  if (!state) return kUsageOrNoList;

  const RunSettings run = MakeRunSettings(options);
  SyncSettings settings;
  settings.listing = MakeListingOptions(options, run, /*keepTracks=*/true);
  settings.download = MakeDownloadOptions(options, run);
  settings.dryRun = options.dryRun;
  settings.wait = !options.noWait;
  settings.stateFolder = paths->stateFolder;
  // The sync library gets the command line's failure texts through these callbacks, so its reports
  // read like get's.
  settings.describeFailure = [](const Failure& f) { return Describe(f); };
  settings.describeArchiveFailure = [](const ArchiveFailure& f) { return DescribeArchiveFailure(f); };

  const TerminalSettings terminal = MakeTerminalSettings(options);
  int fetched = 0, failed = 0, albumsFailed = 0;
  for (const Subscription* subscription : albums) {
    if (!options.quiet && !options.json) {
      PrintLine(stderr, "album " + subscription->albumId + " (" + PathUtf8(subscription->folder) + ")");
    }
    // A fresh reporter per album, so its download report and silenced flag never carry over to the
    // next album.
    SyncReporter reporter(terminal);
    // While this callback is registered, a stop request silences this album's live display from
    // whichever thread asks to stop. It is unregistered at the end of each iteration.
    std::stop_callback silence(signals.token(), [&reporter] { reporter.Silence(); });
    const SyncReport report = SyncAlbum(*subscription, *state, settings, reporter, signals.token());
    // Clears the live lines before the album's summary is printed.
    reporter.EndAlbum();
    // Once a signal has stopped the run, the loop returns 128 plus the signal at once, printing no
    // summary for this album or for the run.
    if (signals.ExitStatus() != 0) return signals.ExitStatus();
    if (options.json) {
      PrintAlbumJson(report);
    } else if (!options.quiet || report.outcome == SyncOutcome::Failed || report.outcome == SyncOutcome::NotListed) {
      PrintAlbumLines(report, options.dryRun);
    }
    fetched += report.fetched;
    failed += report.failed;
    // An album counts once, however many of its tracks failed; NotListed counts as failed too.
    albumsFailed += report.outcome == SyncOutcome::Failed || report.outcome == SyncOutcome::NotListed;
  }
  if (!options.quiet) {
    PrintLine(stderr, "sync: " + std::to_string(albums.size()) + " albums, " + std::to_string(fetched) +
                          " tracks fetched, " + std::to_string(failed) + " failed" +
                          (albumsFailed > 0 ? ", " + std::to_string(albumsFailed) + " albums with failures" : ""));
  }
  // The exit status rests on album outcomes: kSomeFailed when any album failed or was not listed.
  return albumsFailed == 0 ? kAllDone : kSomeFailed;
}

}  // namespace ombrik::cli
