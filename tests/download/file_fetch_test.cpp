#include "download/file_fetch.h"
#include "download/commit_hooks.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "album_service/album_service.h"
#include "album_service/albums.h"
#include "album_service/wav_tone.h"
#include "child_process.h"
#include "encoded_audio.h"
#include "frontend/reasons.h"
#include "part_names.h"
#include "platform/file.h"
#include "platform/utf8_path.h"
#include "temp_dir.h"
#include "testsupport/loopback_server.h"

namespace ombrik {
namespace {

namespace svc = albumservice;
using testing::ReadFile;
using testing::TempDir;
using testing::WithParts;
using testing::WriteFile;

FetchJob Job(std::string url, const std::string& path, ExistingFileMode mode = ExistingFileMode::ReplaceExisting) {
  return {.url = std::move(url), .path = Utf8Path(path), .mode = mode, .tags = std::nullopt};
}

// Services over both schemes for the whole suite (plain HTTP both on Windows, where the test
// servers speak no TLS); stalls end within a second.
class FileFetch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    https_ = new svc::AlbumService(svc::ServiceOptions{});
    svc::ServiceOptions plain;
    plain.scheme = svc::Scheme::Http;
    http_ = new svc::AlbumService(plain);
  }
  static void TearDownTestSuite() {
    delete https_;
    delete http_;
  }
  void SetUp() override { https_->ClearRequests(); }

  // Trusts the HTTPS service's own certificate; stalls end within a second.
  static FetchSettings Settings() {
    FetchSettings settings;
    settings.network.caPem = https_->CertificatePem();
    settings.network.connectTimeout = std::chrono::milliseconds(5000);
    settings.network.stallTimeout = std::chrono::milliseconds(1000);
    return settings;
  }

  static std::string Url(const std::string& path) { return https_->Origin() + path; }
  static bool Download(const std::string& url, const std::string& path,
                       ExistingFileMode mode = ExistingFileMode::ReplaceExisting) {
    return FetchFile(url, Utf8Path(path), mode, Settings()).outcome != TrackOutcome::Failed;
  }

  static svc::AlbumService* https_;
  static svc::AlbumService* http_;
  TempDir dir_;
};
svc::AlbumService* FileFetch::https_ = nullptr;
svc::AlbumService* FileFetch::http_ = nullptr;

TEST_F(FileFetch, WritesTheServedBytesAndFetchesAgainEveryTime) {
  const std::string path = "/audio/6000004/1.wav";
  // Binary, as audio is: a text would be refused.
  const std::string first("\0first version", 14), second("\0second version", 15);
  https_->SetFile(path, first);
  ASSERT_TRUE(Download(Url(path), dir_ / "a.wav"));
  EXPECT_EQ(ReadFile(dir_ / "a.wav"), first);
  https_->SetFile(path, second);  // no cache stands between us and the server
  ASSERT_TRUE(Download(Url(path), dir_ / "a.wav"));
  EXPECT_EQ(ReadFile(dir_ / "a.wav"), second);
  https_->ResetFile(path);
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"a.wav"});

  // Redirects are followed; a real tone arrives whole.
  ASSERT_TRUE(Download(Url("/fault/redirect/6000099/2.wav"), dir_ / "b.wav"));
  const std::string wav = ReadFile(dir_ / "b.wav");
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_GT(wav.size(), 1000u);
}

TEST_F(FileFetch, FailuresLeaveNoPartialFileAndTheOldFileIntact) {
  const char* faults[] = {"/fault/404/6000099/3.wav",          "/fault/500/6000099/4.wav",
                          "/fault/drop/6000099/5.wav",         "/fault/short/6000099/6.wav",
                          "/fault/chunked-drop/6000099/7.wav", "/fault/stall/6000099/8.wav"};
  for (const char* fault : faults) {
    SCOPED_TRACE(fault);
    WriteFile(dir_ / "old.wav", "the user's file");
    EXPECT_FALSE(Download(Url(fault), dir_ / "old.wav"));
    EXPECT_EQ(ReadFile(dir_ / "old.wav"), "the user's file");
    EXPECT_FALSE(Download(Url(fault), dir_ / "new.wav"));
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"old.wav"});
  }
}

TEST_F(FileFetch, ExistingFileModes) {
  const std::string good = Url("/audio/6000004/1.wav");
  WriteFile(dir_ / "a.wav", "old");
  WriteFile(dir_ / "a(1).wav", "old one");
  ASSERT_TRUE(Download(good, dir_ / "a.wav", ExistingFileMode::NumberedName));
  EXPECT_EQ(ReadFile(dir_ / "a.wav"), "old");
  EXPECT_EQ(ReadFile(dir_ / "a(1).wav"), "old one");
  EXPECT_EQ(ReadFile(dir_ / "a(2).wav").substr(0, 4), "RIFF");

  WriteFile(dir_ / "noext", "old");
  ASSERT_TRUE(Download(good, dir_ / "noext", ExistingFileMode::NumberedName));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "noext(1)"));

  for (int k = 1; k <= 99; ++k) WriteFile(dir_ / ("b(" + std::to_string(k) + ").wav"), "taken");
  WriteFile(dir_ / "b.wav", "taken");
  // All 99 numbered names taken: the track fails and nothing is overwritten.
  https_->ClearRequests();
  const TrackReport full = FetchFile(good, dir_.path() / "b.wav", ExistingFileMode::NumberedName, Settings());
  EXPECT_EQ(full.outcome, TrackOutcome::Failed);
  EXPECT_EQ(full.failure.cause, FailureCause::NoFreeName);
  EXPECT_EQ(ReadFile(dir_ / "b(99).wav"), "taken");
  EXPECT_TRUE(https_->Requests().empty());

  https_->ClearRequests();
  EXPECT_TRUE(Download(good, dir_ / "a.wav", ExistingFileMode::KeepExisting));
  EXPECT_EQ(ReadFile(dir_ / "a.wav"), "old");
  EXPECT_TRUE(Download(Url("/fault/404/6000099/3.wav"), dir_ / "a.wav", ExistingFileMode::KeepExisting));
  EXPECT_TRUE(https_->Requests().empty());

  // A directory in the way cannot be replaced: nothing is fetched.
  std::filesystem::create_directory(dir_.path() / "d.wav");
  EXPECT_FALSE(Download(good, dir_ / "d.wav"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "d.wav"));
  EXPECT_TRUE(https_->Requests().empty());
  ASSERT_TRUE(Download(good, dir_ / "d.wav", ExistingFileMode::NumberedName));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_.path() / "d(1).wav"));
}

TEST_F(FileFetch, SchemesAndPaths) {
  // Without "://" the address is fetched over http.
  const std::string bare = http_->Origin().substr(std::string("http://").size()) + "/audio/6000004/2.wav";
  ASSERT_TRUE(Download(bare, dir_ / "bare.wav"));
  EXPECT_EQ(ReadFile(dir_ / "bare.wav").substr(0, 4), "RIFF");
  // No other scheme is ever read, a local file least of all.
  WriteFile(dir_ / "secret", "local data");
  EXPECT_FALSE(Download("file://" + (dir_ / "secret"), dir_ / "copy"));
  EXPECT_FALSE(Download("ftp://127.0.0.1/x", dir_ / "copy"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "copy"));
  // A folder that does not exist.
  EXPECT_FALSE(Download(Url("/audio/6000004/1.wav"), dir_ / "missing/a.wav"));
  // Names beyond code page 936 reach the disk as they are.
  ASSERT_TRUE(Download(Url("/audio/6000004/1.wav"), dir_ / "曲目😀한.wav"));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / Utf8Path("曲目😀한.wav")));
}

// A write that fails part-way needs a file-size limit on a process (RLIMIT_FSIZE), which Windows
// has no counterpart of: Linux's alone.
#ifndef _WIN32
// Runs ombrik_fetch_once on the test tone 6000004/3 into old.wav under a file-size limit, in a
// fresh process (a forked copy of this process would inherit the server threads' locks); answers
// its exit status.
int FetchOnceLimited(const TempDir& dir, const std::string& url, size_t maxBytes, bool tag) {
  const std::string trust = dir / "ca.pem";
  std::vector<std::string> args{OMBRIK_FETCH_ONCE, url, dir / "old.wav", std::to_string(maxBytes), trust};
  if (tag) args.push_back("tag");
  const TempDir logs;  // out of the folder whose entries are checked
  return testing::Run(args, logs / "fetch_once.log");
}

TEST_F(FileFetch, AWriteFailureKeepsTheOldFile) {
  WriteFile(dir_ / "ca.pem", https_->CertificatePem());
  // A limit far below the tone's size: the write fails part-way, and what was written stays for
  // the next try to continue.
  WriteFile(dir_ / "old.wav", "the user's file");
  EXPECT_EQ(FetchOnceLimited(dir_, Url("/audio/6000004/3.wav"), 4096, false), 1) << "the download should have failed";
  EXPECT_EQ(ReadFile(dir_ / "old.wav"), "the user's file");
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"ca.pem", "old.wav", "old.wav.part"}));
  EXPECT_EQ(ReadFile(dir_ / "old.wav.part").size(), 4096u);
  std::filesystem::remove(dir_.path() / "old.wav.part");

  // Room for the audio but not for its tags: the half-tagged file never takes the name, and is
  // no start of the server's file any more.
  const size_t toneSize = svc::MakeWavTone(svc::ToneFor("6000004", 3, 0)).size();
  EXPECT_EQ(FetchOnceLimited(dir_, Url("/audio/6000004/3.wav"), toneSize, true), 1) << "the tags should have failed";
  EXPECT_TRUE(ReadFile(dir_ / "old.wav") == "the user's file");
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"ca.pem", "old.wav"}));
}
#endif

// What the server does to a first fetch and what a later fetch of the same target must end with.
TEST_F(FileFetch, APartFileIsContinuedOnlyWhileItsVersionHolds) {
  const struct Case {
    const char* mode;
    int version;        // of the tone the finished file must hold
    std::string range;  // the second fetch's first request
    int secondStatus;   // its answer
    bool resumed;       // the finished file continued the part
    int requests;       // of the second fetch
  } cases[] = {
      {"cut", 0, "bytes=HALF-", 206, true, 1},
      {"no-range", 0, "bytes=HALF-", 200, false, 1},   // the server ignores Range: from byte 0
      {"range-416", 0, "bytes=HALF-", 416, false, 2},  // then once more without a range
      {"new-etag", 2, "bytes=HALF-", 200, false, 1},   // If-Range fails: the new version whole
      {"bad-range", 0, "bytes=HALF-", 206, false, 2},  // a Content-Range that does not fit
  };
  https_->ResetFetchCounts();
  int track = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ++track;
    const std::string path = "/fault/" + std::string(c.mode) + "/6000105/" + std::to_string(track) + ".wav";
    const std::string first = svc::MakeWavTone(svc::ToneFor("6000105", track, c.version == 2 ? 1 : 0));
    const std::string half = std::to_string(first.size() / 2);
    WriteFile(dir_ / "t.wav", "the user's file");

    const TrackReport cut = FetchFile(Url(path), dir_.path() / "t.wav", ExistingFileMode::ReplaceExisting, Settings());
    EXPECT_EQ(cut.failure.cause, FailureCause::ShortBody);
    EXPECT_EQ(ReadFile(dir_ / "t.wav"), "the user's file");
    EXPECT_EQ(ReadFile(dir_ / "t.wav.part"), first.substr(0, first.size() / 2));

    https_->ClearRequests();
    const TrackReport done = FetchFile(Url(path), dir_.path() / "t.wav", ExistingFileMode::ReplaceExisting, Settings());
    EXPECT_EQ(done.outcome, TrackOutcome::Fetched);
    const std::string expected = svc::MakeWavTone(svc::ToneFor("6000105", track, c.version));
    EXPECT_EQ(ReadFile(dir_ / "t.wav"), expected);  // never a splice of two versions
    EXPECT_EQ(done.bytes, static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(done.resumedFrom, c.resumed ? static_cast<std::int64_t>(first.size() / 2) : 0);
    const auto requests = https_->Requests();
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(c.requests));
    std::string range = c.range;
    range.replace(range.find("HALF"), 4, half);
    EXPECT_EQ(requests[0].range, range);
    EXPECT_EQ(requests[0].status, c.secondStatus);
    if (c.requests == 2) {
      EXPECT_EQ(requests[1].range, "");
    }
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"t.wav"});
  }
}

// A file that arrived whole but could not take its name (here a folder took it meanwhile; on
// Windows, a program holding the target open) stays as its part; the next fetch asks for the
// rest, learns from the 416 that there is none, and commits the part without a transfer.
TEST_F(FileFetch, APartHoldingTheWholeFileIsFinishedWithoutFetchingItAgain) {
  const std::string url = Url("/audio/6000004/2.wav");
  const std::string tone = svc::MakeWavTone(svc::ToneFor("6000004", 2, 0));
  WriteFile(dir_ / "t.wav", "the user's file");
  TrackReport held;
  {
    const ScopedCommitHooks hooks({.beforeCommit = [&](const std::filesystem::path& target) {
      std::filesystem::rename(target, target.parent_path() / "aside");
      std::filesystem::create_directory(target);
    }});
    held = FetchFile(url, dir_.path() / "t.wav", ExistingFileMode::ReplaceExisting, Settings());
  }
  EXPECT_EQ(held.outcome, TrackOutcome::Failed);
  EXPECT_TRUE(ReadFile(dir_ / "t.wav.part") == tone);
  std::filesystem::remove(dir_.path() / "t.wav");
  std::filesystem::rename(dir_.path() / "aside", dir_.path() / "t.wav");
  EXPECT_EQ(dir_.Entries(), WithParts({"t.wav"}, {"t.wav.part"}));

  https_->ClearRequests();
  const TrackReport done = FetchFile(url, dir_.path() / "t.wav", ExistingFileMode::ReplaceExisting, Settings());
  EXPECT_EQ(done.outcome, TrackOutcome::Fetched) << Describe(done.failure);
  EXPECT_TRUE(ReadFile(dir_ / "t.wav") == tone);
  EXPECT_EQ(done.bytes, static_cast<std::int64_t>(tone.size()));
  EXPECT_EQ(done.resumedFrom, static_cast<std::int64_t>(tone.size()));
  const auto requests = https_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].range, "bytes=" + std::to_string(tone.size()) + "-");
  EXPECT_EQ(requests[0].status, 416);
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"t.wav"});
}

TEST_F(FileFetch, RetriesWhatCanHealAndObeysRetryAfter) {
  const auto url = [](int track, const char* mode) {
    return Url("/fault/" + std::string(mode) + "/6000105/" + std::to_string(track) + ".wav");
  };
  FetchSettings settings = Settings();
  settings.retry.retries = 2;
  settings.retry.firstPause = std::chrono::milliseconds(20);

  // Without retries the server's refusal is the track's failure, with its reason.
  https_->ResetFetchCounts();
  TrackReport r = FetchFile(url(8, "503"), dir_ / "a.wav", ExistingFileMode::ReplaceExisting, Settings());
  EXPECT_EQ(r.failure.cause, FailureCause::HttpError);
  EXPECT_EQ(Describe(r.failure), "HTTP 503");

  struct Waits : FetchEvents {
    std::optional<FetchJob> job;
    std::vector<std::chrono::milliseconds> pauses;
    TrackReport report;
    std::optional<FetchJob> NextJob() override { return std::exchange(job, std::nullopt); }
    void Waiting(int, int, std::chrono::milliseconds pause, const Failure&) override { pauses.push_back(pause); }
    void Finished(int, const TrackReport& r) override { report = r; }
  };
  const struct Case {
    int track;
    const char* mode;
    TrackOutcome outcome;
    std::vector<std::chrono::milliseconds> pauses;  // 0: the policy's own, whatever the jitter
  } cases[] = {
      {1, "cut", TrackOutcome::Fetched, {std::chrono::milliseconds(0)}},  // the retry continues the part
      {6, "429", TrackOutcome::Fetched, {std::chrono::milliseconds(1000)}},
      {8, "503", TrackOutcome::Fetched, {std::chrono::milliseconds(0)}},
      {9, "retry-long", TrackOutcome::Failed, {}},  // asked to wait an hour: not waited for
  };
  https_->ResetFetchCounts();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Waits events;
    events.job = Job(url(c.track, c.mode), dir_ / (std::string(c.mode) + ".wav"));
    FetchFiles(events, settings);
    EXPECT_EQ(events.report.outcome, c.outcome);
    ASSERT_EQ(events.pauses.size(), c.pauses.size());
    for (std::size_t k = 0; k < c.pauses.size(); ++k) {
      if (c.pauses[k].count() > 0) {
        EXPECT_EQ(events.pauses[k], c.pauses[k]);
      } else {
        EXPECT_GE(events.pauses[k].count(), 15);  // 20 ms, give or take a quarter
        EXPECT_LE(events.pauses[k].count(), 25);
      }
    }
    if (c.outcome == TrackOutcome::Fetched) {
      EXPECT_EQ(ReadFile(dir_ / (std::string(c.mode) + ".wav")), svc::MakeWavTone(svc::ToneFor("6000105", c.track)));
    }
  }
  Waits tooLong;
  tooLong.job = Job(url(9, "retry-long"), dir_ / "x.wav");
  FetchFiles(tooLong, settings);
  EXPECT_EQ(tooLong.report.failure.cause, FailureCause::RetryAfterTooLong);
  EXPECT_EQ(Describe(tooLong.report.failure), "HTTP 429, asked to retry after 3600 s");
  EXPECT_EQ(tooLong.report.tries, 1);
}

TEST_F(FileFetch, TheReasonOfAFailure) {
  const struct Case {
    std::string url;
    FailureCause cause;
    int status;
    std::string reason;
  } cases[] = {
      {Url("/fault/404/6000099/3.wav"), FailureCause::NotFound, 404, "HTTP 404"},
      {Url("/fault/500/6000099/4.wav"), FailureCause::HttpError, 500, "HTTP 500"},
      {Url("/fault/drop/6000099/5.wav"), FailureCause::ShortBody, 200, "transfer ended early"},
      {Url("/fault/stall/6000099/8.wav"), FailureCause::Timeout, 200, "timed out"},
      {"http://127.0.0.1:1/x.wav", FailureCause::Refused, 0, "connection refused"},
      {"http://no-such-host.invalid/x.wav", FailureCause::HostNotFound, 0,
       "could not resolve host no-such-host.invalid"},
      {"ftp://127.0.0.1/x.wav", FailureCause::SchemeRefused, 0, "not an http or https address: ftp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const TrackReport r = FetchFile(c.url, dir_.path() / "a.wav", ExistingFileMode::ReplaceExisting, Settings());
    EXPECT_EQ(r.outcome, TrackOutcome::Failed);
    EXPECT_EQ(r.failure.cause, c.cause);
    EXPECT_EQ(r.failure.httpStatus, c.status);
    EXPECT_EQ(Describe(r.failure), c.reason);
  }
#ifndef _WIN32
  // The service's certificate is trusted only when the settings say so (Windows' test servers
  // speak plain HTTP: no certificate to refuse).
  EXPECT_EQ(
      Describe(
          FetchFile(Url("/audio/6000004/1.wav"), dir_.path() / "a.wav", ExistingFileMode::ReplaceExisting).failure),
      "certificate not trusted");
#endif
  // A second download of the same file at the same time is refused, not interleaved.
  const std::filesystem::path target = dir_.path() / "busy.wav";
  std::error_code error;
  platform::File held =
      platform::File::Open(std::filesystem::path(target) += ".part", {.write = true, .create = true}, error);
  ASSERT_TRUE(held) << error.message();
  ASSERT_FALSE(held.Lock());
  EXPECT_EQ(FetchFile(Url("/audio/6000004/1.wav"), target, ExistingFileMode::ReplaceExisting, Settings()).failure.cause,
            FailureCause::InUse);
  held.Close();
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"busy.wav.part"});  // the other's part is left alone
}

// Tags change a file's bytes: a tagged part whose rename failed is no longer the start of the
// server's file, and continuing it would splice two versions.
TEST_F(FileFetch, ATaggedPartIsNeverContinued) {
  TempDir samples;
  const std::string sample = samples / "s.mp3";
  // A long title to begin with, so that the tagged file is the shorter one.
  ASSERT_NO_FATAL_FAILURE(testing::Encode(sample, {"-c:a", "libmp3lame", "-f", "mp3"}));
  ASSERT_TRUE(WriteTags(Utf8Path(sample), {std::string(3000, 'o'), 1, 2, "", ""}));
  const std::string served = ReadFile(sample);
  testsupport::LoopbackServer server;
  server.server().Get("/t.mp3", [&served](const httplib::Request&, httplib::Response& res) {
    res.set_header("ETag", "\"m1\"");
    res.set_content(served, "audio/mpeg");  // ranges as the server library answers them
  });
  server.Start();
  const TrackTags tags{"标题", 1, 2, "专辑", ""};
  const std::string reference = samples / "reference.part";
  WriteFile(reference, served);
  ASSERT_TRUE(WriteTags(Utf8Path(reference), tags));
  ASSERT_LT(ReadFile(reference).size(), served.size());

  struct One : FetchEvents {
    std::optional<FetchJob> job;
    TrackReport report;
    std::optional<FetchJob> NextJob() override { return std::exchange(job, std::nullopt); }
    void Finished(int, const TrackReport& r) override { report = r; }
  };
  const std::filesystem::path target = dir_.path() / "t.mp3";
  const FetchSettings settings = Settings();
  {
    // A folder takes the name just before the rename.
    const ScopedCommitHooks hooks(
        {.beforeCommit = [&target](const std::filesystem::path&) { std::filesystem::create_directory(target); }});
    One first;
    first.job = FetchJob{.url = server.BaseUrl() + "/t.mp3", .path = target, .mode = {}, .tags = tags};
    FetchFiles(first, settings);
    EXPECT_EQ(first.report.outcome, TrackOutcome::Failed);
  }

  std::filesystem::remove(target);
  One second;
  second.job = FetchJob{.url = server.BaseUrl() + "/t.mp3", .path = target, .mode = {}, .tags = tags};
  FetchFiles(second, settings);
  EXPECT_EQ(second.report.outcome, TrackOutcome::Fetched) << Describe(second.report.failure);
  EXPECT_EQ(second.report.resumedFrom, 0);
  EXPECT_TRUE(ReadFile(target) == ReadFile(reference));
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"t.mp3"});
}

TEST_F(FileFetch, AStopEndsTheFetchAsCancelledAndKeepsItsPart) {
  const std::string url = Url("/audio/6000004/1.wav");
  {
    SCOPED_TRACE("stopped before it began");
    std::stop_source stop;
    stop.request_stop();
    const TrackReport r =
        FetchFile(url, dir_.path() / "a.wav", ExistingFileMode::ReplaceExisting, Settings(), {}, stop.get_token());
    EXPECT_EQ(r.outcome, TrackOutcome::Failed);
    EXPECT_EQ(r.failure.cause, FailureCause::Cancelled);
    EXPECT_TRUE(https_->Requests().empty());
    EXPECT_TRUE(dir_.Entries().empty());
  }
  {
    SCOPED_TRACE("stopped once bytes arrive");
    std::stop_source stop;
    const auto progress = [&stop](std::int64_t received, std::int64_t) {
      if (received > 0) stop.request_stop();
    };
    const TrackReport r = FetchFile(url, dir_.path() / "a.wav", ExistingFileMode::ReplaceExisting, Settings(), progress,
                                    stop.get_token());
    EXPECT_EQ(r.failure.cause, FailureCause::Cancelled);
    EXPECT_EQ(dir_.Entries(), WithParts({}, {"a.wav.part"}));
    EXPECT_TRUE(svc::MakeWavTone(svc::ToneFor("6000004", 1)).starts_with(ReadFile(dir_ / "a.wav.part")));
  }
}

// Hands out a list of jobs and records what it is told, checking that every call comes on the
// thread that runs the fetch.
struct Recorder : FetchEvents {
  std::vector<FetchJob> jobs;
  std::size_t handed = 0;
  std::atomic<int> started{0};
  std::map<int, std::vector<TrackReport>> reports;  // by job
  int finished = 0;
  int mostUnfinished = 0;  // jobs handed out but not yet finished when the next one is asked for
  std::thread::id thread = std::this_thread::get_id();
  bool otherThread = false;

  std::optional<FetchJob> NextJob() override {
    Check();
    mostUnfinished = std::max(mostUnfinished, static_cast<int>(handed) - finished);
    if (handed == jobs.size()) return std::nullopt;
    return jobs[handed++];
  }
  void Started(int, const std::filesystem::path&) override {
    Check();
    ++started;
  }
  void Progress(int, std::int64_t, std::int64_t) override { Check(); }
  void Finished(int job, const TrackReport& r) override {
    Check();
    reports[job].push_back(r);
    ++finished;
  }
  void Check() { otherThread |= std::this_thread::get_id() != thread; }
};

// Jobs that may be under way beyond the transfer slots: begun ahead, or being flushed and renamed.
constexpr int kJobsBeyondSlots = 48;

std::string Tone(int track) { return svc::MakeWavTone(svc::ToneFor("1000250", track)); }

TEST_F(FileFetch, ManyFilesAtOnceArriveWholeAndAreReportedOnceEach) {
  constexpr int kFiles = 120;
  // A disk's file system is flushed whole for a batch of files; a memory one (where /dev/shm is)
  // has each file flushed by itself.
  std::vector<std::filesystem::path> roots{std::filesystem::temp_directory_path()};
#ifndef _WIN32
  if (::access("/dev/shm", W_OK) == 0) roots.emplace_back("/dev/shm");
#endif
  for (const auto& root : roots) {
    for (const int jobs : {1, 8}) {
      SCOPED_TRACE(PathUtf8(root) + " -j " + std::to_string(jobs));
      TempDir dir(root);
      Recorder events;
      for (int k = 1; k <= kFiles; ++k) {
        events.jobs.push_back(
            Job(Url("/audio/1000250/" + std::to_string(k) + ".wav"), dir / (std::to_string(k) + ".wav")));
      }
      FetchSettings settings = Settings();
      settings.jobs = jobs;
      FetchFiles(events, settings);
      EXPECT_FALSE(events.otherThread);
      EXPECT_EQ(events.started, kFiles);
      ASSERT_EQ(events.reports.size(), static_cast<std::size_t>(kFiles));
      std::vector<std::string> names;
      for (int k = 1; k <= kFiles; ++k) {
        const auto& r = events.reports[k - 1];
        ASSERT_EQ(r.size(), 1u) << k;
        EXPECT_EQ(r[0].outcome, TrackOutcome::Fetched) << k << ": " << Describe(r[0].failure);
        EXPECT_TRUE(ReadFile(dir / (std::to_string(k) + ".wav")) == Tone(k)) << k;
        names.push_back(std::to_string(k) + ".wav");
      }
      std::sort(names.begin(), names.end());
      EXPECT_EQ(dir.Entries(), names);  // no part file left
      // Jobs begun ahead and files waiting for their renames are bounded, one slot too.
      EXPECT_LE(events.mostUnfinished, jobs + kJobsBeyondSlots);
    }
  }
}

// Windows has no flush of a whole file system (syncfs): every file is flushed by itself there.
#ifndef _WIN32
// A flush of a whole file system reports a write error once, and the error may be that of a file
// in a later batch whose pages were written back already: after one has failed, every file is
// flushed by itself, and a file whose own flush fails fails alone.
TEST_F(FileFetch, AfterAFailedFileSystemFlushEveryFileIsFlushedByItself) {
  constexpr int kFiles = 60;
  // The batched flush needs a file system that allows it and a system with little else to write:
  // a few tries, after a flush of everything.
  for (int round = 1;; ++round) {
    if (round > 3) GTEST_SKIP() << "no flush of a whole file system was made here";
    TempDir dir;
    Recorder events;
    for (int k = 1; k <= kFiles; ++k) {
      events.jobs.push_back(
          Job(Url("/audio/1000250/" + std::to_string(k) + ".wav"), dir / (std::to_string(k) + ".wav")));
    }
    std::mutex mutex;
    int fileSystemFlushes = 0;
    std::set<std::filesystem::path> flushedAlone, lastingBeforeTheFailure;
    int flushedAloneAfterTheFailure = 0;
    std::filesystem::path failedAlone;
    const ScopedCommitHooks hooks({
        .beforeDataFlush =
            [&](DataFlush what, const std::filesystem::path& path) {
              std::lock_guard lock(mutex);
              if (what == DataFlush::FileSystem) return ++fileSystemFlushes == 1 ? EIO : 0;
              flushedAlone.insert(path);
              if (fileSystemFlushes > 0 && ++flushedAloneAfterTheFailure == 5) {
                failedAlone = path;
                return EIO;
              }
              return 0;
            },
        .afterFolderFlush =
            [&](const std::vector<std::filesystem::path>& targets) {
              std::lock_guard lock(mutex);
              if (fileSystemFlushes == 0) lastingBeforeTheFailure.insert(targets.begin(), targets.end());
            },
    });
    ::sync();
    FetchSettings settings = Settings();
    settings.jobs = 4;
    FetchFiles(events, settings);
    if (fileSystemFlushes == 0) continue;

    EXPECT_EQ(fileSystemFlushes, 1);
    ASSERT_FALSE(failedAlone.empty());
    ASSERT_EQ(events.reports.size(), static_cast<std::size_t>(kFiles));
    for (int k = 1; k <= kFiles; ++k) {
      const std::filesystem::path target = dir / (std::to_string(k) + ".wav");
      SCOPED_TRACE(target);
      const TrackReport& r = events.reports[k - 1].at(0);
      if (!lastingBeforeTheFailure.contains(target)) {
        EXPECT_TRUE(flushedAlone.contains(target));
      }
      if (target == failedAlone) {
        EXPECT_EQ(r.outcome, TrackOutcome::Failed);
        EXPECT_FALSE(std::filesystem::exists(target));
      } else {
        EXPECT_EQ(r.outcome, TrackOutcome::Fetched) << Describe(r.failure);
        EXPECT_TRUE(ReadFile(target) == Tone(k));
      }
    }
    return;
  }
}
#endif

TEST_F(FileFetch, OneSlotFetchesTheNextFileWhileAFileIsFlushed) {
  // The first file's flush and rename wait until the second transfer has started; a run that
  // waited for each rename before the next transfer would never get there.
  Recorder events;
  for (int k = 1; k <= 3; ++k) {
    events.jobs.push_back(
        Job(Url("/audio/1000250/" + std::to_string(k) + ".wav"), dir_ / (std::to_string(k) + ".wav")));
  }
  std::atomic<bool> overlapped{false};
  const FetchSettings settings = Settings();
  const ScopedCommitHooks hooks({.beforeCommit = [&](const std::filesystem::path& target) {
    if (target.filename() != "1.wav") return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (events.started < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    overlapped = events.started >= 2;
  }});
  FetchFiles(events, settings);
  EXPECT_TRUE(overlapped);
  ASSERT_EQ(events.reports.size(), 3u);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(events.reports[k - 1][0].outcome, TrackOutcome::Fetched) << k;
    EXPECT_TRUE(ReadFile(dir_ / (std::to_string(k) + ".wav")) == Tone(k)) << k;
  }
}

TEST_F(FileFetch, NumberedNamesStayDistinctWhileRenamesArePending) {
  // Slow renames: the later jobs choose their names while earlier files still wait as parts.
  FetchSettings settings = Settings();
  settings.jobs = 4;
  const ScopedCommitHooks hooks({.beforeCommit = [](const std::filesystem::path&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }});
  WriteFile(dir_ / "t.wav", "the user's file");
  Recorder events;
  constexpr int kTracks = 8;
  const auto numbered = [this](int k) {
    return Job(Url("/audio/1000250/" + std::to_string(k) + ".wav"), dir_ / "t.wav", ExistingFileMode::NumberedName);
  };
  events.jobs.push_back(numbered(1));
  // A replacing job for the name the first job is fetching is refused, not interleaved.
  events.jobs.push_back(Job(Url("/audio/1000250/99.wav"), dir_ / "t(1).wav"));
  for (int k = 2; k <= kTracks; ++k) events.jobs.push_back(numbered(k));
  FetchFiles(events, settings);
  EXPECT_FALSE(events.otherThread);
  ASSERT_EQ(events.reports.size(), static_cast<std::size_t>(kTracks + 1));
  EXPECT_EQ(events.reports[1][0].failure.cause, FailureCause::InUse);
  std::set<std::string> paths;
  for (int k = 1; k <= kTracks; ++k) {
    const auto& r = events.reports[k == 1 ? 0 : k];
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].outcome, TrackOutcome::Fetched) << k << ": " << Describe(r[0].failure);
    const std::string path = PathUtf8(r[0].path);
    EXPECT_TRUE(paths.insert(path).second) << path << " chosen twice";
    EXPECT_TRUE(ReadFile(path) == Tone(k)) << path;
  }
  EXPECT_EQ(ReadFile(dir_ / "t.wav"), "the user's file");
  EXPECT_EQ(dir_.Entries().size(), static_cast<std::size_t>(kTracks + 1));
}

TEST_F(FileFetch, ACancelLetsHandedOverRenamesEndAndLeavesOnlyWholeFilesOrParts) {
  constexpr int kFiles = 70;
  Recorder events;
  for (int k = 1; k <= kFiles; ++k) {
    events.jobs.push_back(
        Job(Url("/audio/1000250/" + std::to_string(k) + ".wav"), dir_ / (std::to_string(k) + ".wav")));
  }
  // Every rename waits until the loop has filled the queue (two slots, the most jobs beyond them);
  // then the first one cancels the run and lets them all go.
  constexpr int kBound = 2 + kJobsBeyondSlots;
  std::atomic<int> commits{0};
  std::atomic<bool> released{false};
  std::stop_source stop;
  FetchSettings settings = Settings();
  settings.jobs = 2;
  const ScopedCommitHooks hooks({.beforeCommit = [&](const std::filesystem::path&) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    if (commits++ == 0) {
      while (events.started < kBound && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      stop.request_stop();  // from another thread, as a window or a signal would
      released = true;
    }
    while (!released && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }});
  FetchFiles(events, settings, stop.get_token());
  EXPECT_FALSE(events.otherThread);
  EXPECT_EQ(events.started, kBound);  // nothing started beyond the bound, nor after the cancel
  ASSERT_EQ(events.reports.size(), static_cast<std::size_t>(kBound));
  int fetched = 0;
  for (const auto& [job, r] : events.reports) {
    ASSERT_EQ(r.size(), 1u);
    const std::string name = std::to_string(job + 1) + ".wav";
    if (r[0].outcome == TrackOutcome::Fetched) {
      ++fetched;
      EXPECT_TRUE(ReadFile(dir_ / name) == Tone(job + 1)) << name;
      EXPECT_FALSE(std::filesystem::exists(dir_.path() / Utf8Path(name + ".part")));
    } else {
      EXPECT_EQ(r[0].failure.cause, FailureCause::Cancelled);
      EXPECT_FALSE(std::filesystem::exists(dir_.path() / Utf8Path(name)));
      if (std::filesystem::exists(dir_.path() / Utf8Path(name + ".part"))) {
        EXPECT_TRUE(Tone(job + 1).starts_with(ReadFile(dir_ / (name + ".part")))) << "not a prefix: " << name;
      }
    }
  }
  // The sixteen handed over before the cancel were renamed, and no rename began after it.
  EXPECT_GE(fetched, kBound - 2);
  EXPECT_EQ(fetched, commits.load());
}

}  // namespace
}  // namespace ombrik
