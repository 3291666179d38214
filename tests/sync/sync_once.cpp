// Syncs one album in a process of its own and says how it went, for the tests of two processes
// sharing a state file and an album:
//   ombrik_sync_once LINK FOLDER STATE_FILE STATE_FOLDER API_ORIGIN CA_FILE WAIT(0|1)
// Prints "waiting" when another sync holds the album, then the outcome's name and the tracks
// fetched. Exit status 0 when synced, 1 otherwise, 2 for bad arguments.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "catalogue/album_link.h"
#include "frontend/reasons.h"
#include "platform/console.h"
#include "platform/utf8_path.h"
#include "run_options.h"
#include "sync/sync.h"

namespace {

struct Printer : ombrik::SyncEvents {
  void WaitingForAlbum(const ombrik::Subscription&) override {
    std::printf("waiting\n");
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // In UTF-8 on every system: the folders may be Chinese.
  const std::vector<std::string> args = ombrik::platform::ProgramArguments(argc, argv);
  if (args.size() != 7) {
    std::fprintf(stderr, "usage: ombrik_sync_once LINK FOLDER STATE_FILE STATE_FOLDER API_ORIGIN CA_FILE WAIT\n");
    return 2;
  }
  std::ifstream ca(ombrik::Utf8Path(args[5]), std::ios::binary);
  const std::string pem{std::istreambuf_iterator<char>(ca), std::istreambuf_iterator<char>()};

  ombrik::Subscription subscription;
  subscription.link = args[0];
  subscription.albumId = ombrik::AlbumIdFromLink(subscription.link).value_or("");
  subscription.folder = ombrik::Utf8Path(args[1]);
  subscription.filename = ombrik::ParseFilenameSetting("{index:03} {title}.{ext}");

  std::string error;
  const auto state = ombrik::SyncState::Open(ombrik::Utf8Path(args[2]), error);
  if (!state) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  ombrik::SyncSettings settings;
  settings.listing = ombrik::testing::ExtractionReaching(args[4], pem);
  settings.download = ombrik::testing::DownloadTrusting(pem);
  settings.stateFolder = ombrik::Utf8Path(args[3]);
  settings.wait = args[6] == "1";
  settings.describeFailure = [](const ombrik::Failure& f) { return ombrik::Describe(f); };
  Printer printer;
  const ombrik::SyncReport report = ombrik::SyncAlbum(subscription, *state, settings, printer);
  std::printf("%s %d\n", std::string{ombrik::SyncOutcomeName(report.outcome)}.c_str(), report.fetched);
  if (!report.problem.empty()) std::printf("problem: %s\n", report.problem.c_str());
  return report.outcome == ombrik::SyncOutcome::Synced ? 0 : 1;
}
