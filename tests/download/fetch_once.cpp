// Fetches one URL into one file under a file-size limit, as a fresh process, so that a test can
// make a write fail part-way without limiting (or forking) the test process itself.
//   ombrik_fetch_once URL PATH MAX_FILE_BYTES CA_FILE [tag]
// "tag": the finished file takes tags before its rename.
// Exit status: 0 fetched, 1 the fetch failed, 2 usage.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "download/file_fetch.h"

int main(int argc, char** argv) {
  if (argc != 5 && !(argc == 6 && std::string_view(argv[5]) == "tag")) {
    std::fprintf(stderr, "usage: %s URL PATH MAX_FILE_BYTES CA_FILE [tag]\n", argv[0]);
    return 2;
  }
  // Past the limit a write fails with EFBIG instead of the signal ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  const rlim_t limit = std::strtoull(argv[3], nullptr, 10);
  const rlimit fsize{limit, limit};
  if (setrlimit(RLIMIT_FSIZE, &fsize) != 0) return 2;
  using namespace ombrik;
  FetchSettings settings;
  settings.network.caFile = argv[4];
  // One job through the run that tags, flushes and renames.
  struct OneJob : FetchEvents {
    FetchJob job;
    bool asked = false;
    TrackReport report;
    std::optional<FetchJob> NextJob() override {
      return std::exchange(asked, true) ? std::nullopt : std::optional(job);
    }
    void Finished(int, const TrackReport& r) override { report = r; }
  } events;
  events.job.url = argv[1];
  events.job.path = argv[2];
  if (argc == 6) events.job.tags = TrackTags{"Title", 1, 1, "", ""};
  FetchFiles(events, settings);
  return events.report.outcome == TrackOutcome::Fetched ? 0 : 1;
}
