#include "download/download.h"
#include "download/commit_hooks.h"
#include "download/windows_names.h"

#include <gtest/gtest.h>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "album_service/album_service.h"
#include "album_service/albums.h"
#include "album_service/wav_tone.h"
#include "encoded_audio.h"
#include "frontend/reasons.h"
#include "part_names.h"
#include "platform/utf8_path.h"
#include "run_options.h"
#include "temp_dir.h"
#include "testsupport/loopback_server.h"

namespace ombrik {
namespace {

namespace svc = albumservice;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ReadFile;
using testing::TempDir;
using testing::WithParts;
using testing::WriteFile;

// Records what a download tells, and checks that all of it comes on the thread that runs it.
struct Recorder : DownloadEvents {
  std::vector<std::pair<std::size_t, fs::path>> started;
  std::vector<std::pair<std::size_t, TrackReport>> finished;
  std::map<std::size_t, std::pair<std::int64_t, std::int64_t>> lastBytes;  // received, total
  std::vector<std::pair<std::size_t, ArchiveFailure>> archiveFailures;
  std::function<void(std::size_t track, std::int64_t received)> onBytes;
  std::function<void(std::size_t track, const TrackReport& report)> onFinished;
  std::function<void(std::size_t track)> onStarted;
  std::function<bool()> hold;  // HoldNewTracks's answer
  std::thread::id thread = std::this_thread::get_id();
  bool otherThread = false;

  void TrackStarted(std::size_t track, const fs::path& file) override {
    Check();
    started.emplace_back(track, file);
    if (onStarted) onStarted(track);
  }
  void TrackBytes(std::size_t track, std::int64_t received, std::int64_t total) override {
    Check();
    lastBytes[track] = {received, total};
    if (onBytes) onBytes(track, received);
  }
  void TrackFinished(std::size_t track, const TrackReport& report) override {
    Check();
    finished.emplace_back(track, report);
    if (onFinished) onFinished(track, report);
  }
  void ArchiveFailed(std::size_t track, const ArchiveFailure& why) override {
    Check();
    archiveFailures.emplace_back(track, why);
  }
  bool HoldNewTracks() override {
    Check();
    return hold && hold();
  }
  void Check() { otherThread |= std::this_thread::get_id() != thread; }

  std::vector<std::size_t> StartedTracks() const {
    std::vector<std::size_t> tracks;
    for (const auto& [track, file] : started) tracks.push_back(track);
    return tracks;
  }
  std::vector<std::size_t> FinishedTracks() const {
    std::vector<std::size_t> tracks;
    for (const auto& [track, report] : finished) tracks.push_back(track);
    return tracks;
  }
};

// Bytes no one would take for a document.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::string Tone(const std::string& album, int track) { return svc::MakeWavTone(svc::ToneFor(album, track)); }

// Files a service answers for one test's time, and the tracks that name them.
class ServedFiles {
 public:
  explicit ServedFiles(svc::AlbumService& service) : service_(service) {}
  ~ServedFiles() {
    for (const std::string& path : paths_) service_.ResetFile(path);
  }
  ServedFiles(const ServedFiles&) = delete;
  ServedFiles& operator=(const ServedFiles&) = delete;

  Track Add(const std::string& path, std::string bytes, std::string title, std::string number) {
    service_.SetFile(path, std::move(bytes));
    paths_.push_back(path);
    return {std::move(number), std::move(title), service_.Origin() + path};
  }

 private:
  svc::AlbumService& service_;
  std::vector<std::string> paths_;
};

class Download : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = new svc::AlbumService(svc::ServiceOptions{}); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    service_->ClearRequests();
    service_->ResetFetchCounts();
  }

  // Trusts the service's own certificate; a stalled transfer ends within two seconds.
  static DownloadOptions Options(const svc::AlbumService& service = *service_) {
    DownloadOptions options = testing::DownloadTrusting(service.CertificatePem());
    options.fetch.network = testing::Impatient(5s, 2s, service.CertificatePem());
    return options;
  }

  // An album's tracks as the listing gives them: numbered from the track count down to 1.
  static std::vector<Track> AlbumTracks(const std::string& id, const svc::AlbumService& service = *service_) {
    const svc::Album* album = svc::FindAlbum(id);
    std::vector<Track> tracks;
    const int n = static_cast<int>(album->tracks.size());
    for (int k = 1; k <= n; ++k) {
      tracks.push_back({std::to_string(n - k + 1), album->tracks[static_cast<std::size_t>(k - 1)].title,
                        svc::PlayPath(service.PlayOrigin(), *album, k)});
    }
    return tracks;
  }

  static Track At(const std::string& path, std::string title, std::string number = "1") {
    return {std::move(number), std::move(title), service_->Origin() + path};
  }

  // The paths the service was asked for, in order.
  static std::vector<std::string> Asked(const svc::AlbumService& service = *service_) {
    std::vector<std::string> targets;
    for (const svc::RequestRecord& r : service.Requests()) targets.push_back(r.target);
    return targets;
  }

  static svc::AlbumService* service_;
  TempDir dir_;
};
svc::AlbumService* Download::service_ = nullptr;

TEST_F(Download, FetchesEveryTrackUnderItsNumberAndCleanedTitleInOrder) {
  const struct {
    std::string album;
    std::vector<std::string> names;  // by track
  } albums[] = {
      {"6000004", {"4曲目1正常.wav", "3曲目2正常.wav", "2曲目3正常.wav", "1曲目4正常.wav"}},
      // Titles beyond code page 936 keep every character; bytes that were no text are dropped.
      {"2000003",
       {"8第1集🔥开篇.wav", "7제2화한국어.wav", "6Ünïcödéñ.wav", "5第4集𠀀生僻字.wav", "4Cafe\u0301cre\u0300me.wav",
        "3שלוםעולם.wav", "2مرحبا5.wav", "1坏字节.wav"}},
  };
  for (const auto& album : albums) {
    for (const int jobs : {1, 3}) {
      SCOPED_TRACE(album.album + " jobs " + std::to_string(jobs));
      TempDir dir;
      const std::vector<Track> tracks = AlbumTracks(album.album);
      DownloadOptions options = Options();
      options.fetch.jobs = jobs;
      Recorder events;
      const std::vector<TrackReport> reports = DownloadTracks(tracks, dir.path(), options, events);

      ASSERT_EQ(reports.size(), tracks.size());
      std::vector<std::size_t> inOrder;
      for (std::size_t i = 0; i < tracks.size(); ++i) {
        SCOPED_TRACE(album.names[i]);
        inOrder.push_back(i);
        const fs::path file = dir.path() / Utf8Path(album.names[i]);
        EXPECT_EQ(reports[i].outcome, TrackOutcome::Fetched) << Describe(reports[i].failure);
        EXPECT_EQ(reports[i].path, file);
        const std::string tone = Tone(album.album, static_cast<int>(i) + 1);
        EXPECT_TRUE(ReadFile(file) == tone);
        EXPECT_EQ(reports[i].bytes, static_cast<std::int64_t>(tone.size()));
        EXPECT_EQ(reports[i].tries, 1);
        EXPECT_FALSE(reports[i].tagged.has_value());  // no tags were asked for
        const auto size = static_cast<std::int64_t>(tone.size());
        EXPECT_EQ(events.lastBytes[i], std::make_pair(size, size));
      }
      std::vector<std::string> names = album.names;
      std::sort(names.begin(), names.end());
      EXPECT_EQ(dir.Entries(), names);
      // Started in the order given, each once; reported once each.
      EXPECT_EQ(events.StartedTracks(), inOrder);
      ASSERT_EQ(events.started.size(), tracks.size());
      for (const auto& [track, file] : events.started) EXPECT_EQ(file, reports[track].path);
      std::vector<std::size_t> finished = events.FinishedTracks();
      std::sort(finished.begin(), finished.end());
      EXPECT_EQ(finished, inOrder);
      EXPECT_FALSE(events.otherThread);
    }
  }
}

TEST_F(Download, AFailedTrackIsReportedAndTheRunGoesOn) {
  const std::vector<Track> tracks = AlbumTracks("6000024");
  Recorder events;
  const std::vector<TrackReport> reports = DownloadTracks(tracks, dir_.path(), Options(), events);
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[1].outcome, TrackOutcome::Failed);
  EXPECT_EQ(reports[1].failure.cause, FailureCause::NotFound);
  EXPECT_EQ(reports[1].failure.httpStatus, 404);
  EXPECT_EQ(reports[1].path, dir_.path() / Utf8Path("3曲目2不存在.wav"));  // the file that was meant
  for (const std::size_t i : {0, 2, 3}) EXPECT_TRUE(reports[i].ok()) << i;
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"1曲目4正常.wav", "2曲目3正常.wav", "4曲目1正常.wav"}));
  EXPECT_EQ(events.finished.size(), 4u);
}

TEST_F(Download, TracksThatNeedNoTransfer) {
  {
    SCOPED_TRACE("a folder that does not exist");
    Recorder events;
    const std::vector<TrackReport> reports =
        DownloadTracks(AlbumTracks("6000044"), dir_.path() / "missing", Options(), events);
    ASSERT_EQ(reports.size(), 4u);
    for (const TrackReport& r : reports) EXPECT_EQ(r.failure.cause, FailureCause::NoSuchFolder);
    EXPECT_EQ(events.finished.size(), 4u);
    EXPECT_TRUE(dir_.Entries().empty());
  }
  {
    SCOPED_TRACE("play addresses that name no file, and no tracks at all");
    Recorder events;
    const std::vector<Track> tracks = {{"2", "a", ""}, At("/audio/...", "b")};
    const std::vector<TrackReport> reports = DownloadTracks(tracks, dir_.path(), Options(), events);
    ASSERT_EQ(reports.size(), 2u);
    for (const TrackReport& r : reports) EXPECT_EQ(r.outcome, TrackOutcome::Skipped);
    EXPECT_EQ(events.finished.size(), 2u);
    EXPECT_TRUE(DownloadTracks({}, dir_.path(), Options(), events).empty());
    EXPECT_EQ(events.finished.size(), 2u);
  }
  {
    SCOPED_TRACE("keep mode");
    WriteFile(dir_ / "4曲目1正常.wav", "the user's file");
    DownloadOptions options = Options();
    options.existing = ExistingFileMode::KeepExisting;
    Recorder events;
    const std::vector<Track> tracks = AlbumTracks("6000004");
    const std::vector<TrackReport> reports = DownloadTracks(std::span(tracks).first(1), dir_.path(), options, events);
    EXPECT_EQ(reports[0].outcome, TrackOutcome::Kept);
    EXPECT_EQ(reports[0].bytes, 15);
    EXPECT_EQ(ReadFile(dir_ / "4曲目1正常.wav"), "the user's file");
  }
  EXPECT_TRUE(Asked().empty());
}

// Expired or login-bound links answer 200 with a page: such an answer fails its track, and
// nothing of it stays on the disk.
TEST_F(Download, OnlyAudioIsSaved) {
  std::vector<Track> tracks = AlbumTracks("6000200");
  const std::string blob = RandomBytes(100'000, 7);
  ServedFiles served(*service_);
  tracks.push_back(served.Add("/blob/7.bin", blob, "未知格式", "0"));  // bytes of no known type
  DownloadOptions options = Options();
  options.fetch.retry.retries = 2;
  options.fetch.retry.firstPause = 10ms;
  Recorder events;
  const std::vector<TrackReport> reports = DownloadTracks(tracks, dir_.path(), options, events);

  const struct {
    TrackOutcome outcome;
    FailureCause cause;
    std::string detail;
  } expected[] = {
      {TrackOutcome::Fetched, FailureCause::None, ""},
      {TrackOutcome::Failed, FailureCause::NotAudio, "text/html"},         // by its Content-Type
      {TrackOutcome::Failed, FailureCause::NotAudio, "application/json"},  // by its Content-Type
      {TrackOutcome::Failed, FailureCause::EmptyAnswer, ""},
      {TrackOutcome::Failed, FailureCause::NotAudio, "text/html"},  // labelled audio, but its bytes are a page
      {TrackOutcome::Fetched, FailureCause::None, ""},
      {TrackOutcome::Fetched, FailureCause::None, ""},
  };
  ASSERT_EQ(reports.size(), std::size(expected));
  for (std::size_t i = 0; i < reports.size(); ++i) {
    SCOPED_TRACE(tracks[i].title);
    EXPECT_EQ(reports[i].outcome, expected[i].outcome);
    EXPECT_EQ(reports[i].failure.cause, expected[i].cause) << Describe(reports[i].failure);
    EXPECT_EQ(reports[i].failure.detail, expected[i].detail);
    EXPECT_EQ(reports[i].tries, 1);  // a page does not turn into audio by asking again
    if (reports[i].ok()) continue;
    EXPECT_FALSE(fs::exists(reports[i].path));
    EXPECT_FALSE(fs::exists(fs::path(reports[i].path) += ".part"));
  }
  EXPECT_EQ(ReadFile(reports[0].path), Tone("6000200", 1));
  EXPECT_EQ(ReadFile(reports[5].path), Tone("6000200", 6));
  EXPECT_TRUE(ReadFile(reports[6].path) == blob);
  EXPECT_EQ(dir_.Entries().size(), 3u);
}

// A part file left by a cut transfer, whose resumed answer is a page: the page is not spliced
// onto the audio, and the part is not kept for another try either.
TEST_F(Download, APartFileWhoseResumedAnswerIsAPageIsNotKept) {
  const std::string audio = RandomBytes(64 * 1024, 11);
  const std::string page = "<!DOCTYPE html><html><body>请先登录</body></html>";
  std::string resumedType;
  std::atomic<int> ranged{0};
  testsupport::LoopbackServer server;
  server.server().Get("/t.wav", [&](const httplib::Request& req, httplib::Response& res) {
    // The answer is ours to shape: the server library would cut it to the range asked for.
    const_cast<httplib::Request&>(req).ranges.clear();
    res.set_header("ETag", "\"v1\"");
    if (req.has_header("Range")) {
      ++ranged;
      res.set_content(page, resumedType);
      return;
    }
    // The first half of the announced length, then the connection closes.
    res.set_content_provider(audio.size(), "audio/wav", [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      if (offset >= audio.size() / 2) return false;
      return sink.write(audio.data() + offset, audio.size() / 2 - offset);
    });
  });
  server.Start();
  const std::vector<Track> tracks = {{"1", "t", server.BaseUrl() + "/t.wav"}};
  int tries = 0;
  for (const char* type : {"text/html; charset=utf-8", "audio/mpeg"}) {
    SCOPED_TRACE(type);
    resumedType = type;
    ++tries;
    WriteFile(dir_ / "1t.wav", "the user's file");
    Recorder events;
    const TrackReport cut = DownloadTracks(tracks, dir_.path(), Options(), events)[0];
    EXPECT_EQ(cut.failure.cause, FailureCause::ShortBody);
    EXPECT_EQ(ReadFile(dir_ / "1t.wav.part"), audio.substr(0, audio.size() / 2));

    const TrackReport resumed = DownloadTracks(tracks, dir_.path(), Options(), events)[0];
    EXPECT_EQ(resumed.failure.cause, FailureCause::NotAudio);
    EXPECT_EQ(resumed.failure.detail, "text/html");
    EXPECT_EQ(ranged, tries);  // the part was to be continued
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"1t.wav"});
    EXPECT_EQ(ReadFile(dir_ / "1t.wav"), "the user's file");
  }
}

// Stock web servers call .wav, .flac, .opus or .aac text/plain. Real files of every format,
// served under the names a server may give them, are saved byte for byte; pages served as
// audio are not, and are named by what their bytes are.
TEST_F(Download, AudioIsKnownByItsBytesWhateverItsServerCallsIt) {
  const struct {
    const char* file;
    std::vector<std::string> format;
  } encoded[] = {
      {"a.wav", {}},
      {"a.mp3", {"-c:a", "libmp3lame"}},
      {"bare.mp3", {"-c:a", "libmp3lame", "-id3v2_version", "0", "-write_xing", "0"}},  // frames only
      {"a.flac", {}},
      {"a.ogg", {"-c:a", "libvorbis"}},
      {"a.opus", {"-c:a", "libopus"}},
      {"a.m4a", {"-c:a", "aac"}},
      {"a.aac", {"-c:a", "aac", "-f", "adts"}},
      {"a.wma", {"-c:a", "wmav2"}},
      {"a.aiff", {}},
      {"a.au", {}},
      {"a.caf", {}},
      {"a.webm", {"-c:a", "libopus"}},
  };
  std::map<std::string, std::string> audio;
  for (const auto& e : encoded) {
    const std::string path = dir_ / e.file;
    testing::Encode(path, e.format);
    audio[e.file] = ReadFile(path);
    fs::remove(path);
    fs::remove(path + ".log");
  }
  // No encoder for AMR here: its storage header and 12.2 kbit/s frames (header byte 0x3C).
  std::string amr = "#!AMR\n";
  for (int frame = 0; frame < 20; ++frame) amr += "\x3C" + RandomBytes(31, static_cast<unsigned>(frame));
  audio["a.amr"] = amr;
  const std::map<std::string, std::pair<std::string, std::string>> pages = {
      // body, and the type its bytes show
      {"page.mp3", {"<!DOCTYPE html><html><body>链接已过期</body></html>", "text/html"}},
      {"error.mp3", {"{\"ret\":403,\"msg\":\"需要登录\"}", "application/json"}},
      {"fault.mp3", {"<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code></Error>", "application/xml"}},
      {"denied.mp3", {"Access denied: this link has expired.\n", "text/plain"}},
  };
  const std::vector<std::string> types = {"text/plain", "application/octet-stream", "text/html; charset=utf-8", ""};

  testsupport::LoopbackServer server;
  server.server().Get(R"(/(\d)/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[2];
    const auto page = pages.find(name);
    res.body = page != pages.end() ? page->second.first : audio.at(name);
    const std::string type = page != pages.end() ? "audio/mpeg" : types.at(std::stoul(req.matches[1]));
    if (!type.empty()) res.set_header("Content-Type", type);
  });
  server.Start();
  std::vector<Track> tracks;
  for (const auto& [name, bytes] : audio) {
    for (std::size_t t = 0; t < types.size(); ++t) {
      tracks.push_back({std::to_string(tracks.size() + 1), std::to_string(t) + name,
                        server.BaseUrl() + "/" + std::to_string(t) + "/" + name});
    }
  }
  for (const auto& [name, page] : pages) {
    tracks.push_back({std::to_string(tracks.size() + 1), name, server.BaseUrl() + "/0/" + name});
  }
  Recorder events;
  const std::vector<TrackReport> reports = DownloadTracks(tracks, dir_.path(), Options(), events);

  ASSERT_EQ(reports.size(), tracks.size());
  for (std::size_t i = 0; i < reports.size(); ++i) {
    SCOPED_TRACE(tracks[i].playPath);
    const std::string name = tracks[i].playPath.substr(tracks[i].playPath.rfind('/') + 1);
    if (const auto page = pages.find(name); page != pages.end()) {
      EXPECT_EQ(reports[i].failure.cause, FailureCause::NotAudio);
      EXPECT_EQ(reports[i].failure.detail, page->second.second);
      EXPECT_FALSE(fs::exists(reports[i].path));
      EXPECT_FALSE(fs::exists(fs::path(reports[i].path) += ".part"));
    } else {
      EXPECT_EQ(reports[i].outcome, TrackOutcome::Fetched) << Describe(reports[i].failure);
      EXPECT_TRUE(ReadFile(reports[i].path) == audio.at(name));
    }
  }
}

// A part file of real audio is continued although the server calls the rest text/plain: the
// file's first bytes, in the part, are what show it is audio.
TEST_F(Download, AudioResumesWhenItsServerCallsItText) {
  const std::string audio = Tone("6000004", 1);
  std::atomic<int> ranged{0};
  testsupport::LoopbackServer server;
  server.server().Get("/t.wav", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_header("ETag", "\"v1\"");
    if (req.has_header("Range")) {
      ++ranged;  // the server library answers 206 with the asked range
      res.set_content(audio, "text/plain");
      return;
    }
    // Half of the announced length, then the connection closes.
    res.set_content_provider(audio.size(), "text/plain", [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      if (offset >= audio.size() / 2) return false;
      return sink.write(audio.data() + offset, audio.size() / 2 - offset);
    });
  });
  server.Start();
  const std::vector<Track> tracks = {{"1", "t", server.BaseUrl() + "/t.wav"}};
  Recorder events;
  EXPECT_EQ(DownloadTracks(tracks, dir_.path(), Options(), events)[0].failure.cause, FailureCause::ShortBody);
  const TrackReport resumed = DownloadTracks(tracks, dir_.path(), Options(), events)[0];
  EXPECT_EQ(resumed.outcome, TrackOutcome::Fetched) << Describe(resumed.failure);
  EXPECT_EQ(resumed.resumedFrom, static_cast<std::int64_t>(audio.size() / 2));
  EXPECT_EQ(ranged, 1);
  EXPECT_TRUE(ReadFile(dir_ / "1t.wav") == audio);
}

TEST_F(Download, NamesFromTheFormat) {
  const auto format = [](std::string_view text) {
    NameFormatResult parsed = ParseNameFormat(text);
    EXPECT_TRUE(parsed.format) << parsed.error.message;
    return parsed.format ? *parsed.format : NameFormat::Default();
  };
  std::string longTitle;
  for (int i = 0; i < 100; ++i) longTitle += "春";  // 300 bytes
  const auto spring = [&](int characters) { return longTitle.substr(0, 3 * static_cast<std::size_t>(characters)); };
  const std::string longAlbum(260, '9');
  // Two tracks; what each becomes. An empty name: the track fails, with `cause`.
  const struct Case {
    const char* what;
    std::string format;
    std::vector<std::string> titles;
    ExistingFileMode mode = ExistingFileMode::ReplaceExisting;
    std::vector<int> indexes{};
    int count = 0;
    std::string album = "12345";
    std::vector<std::string> names{};
    std::vector<FailureCause> causes{};
    NameRules rules = NameRules::FolderDecides;
  } cases[] = {
      {"the same name, replacing",
       "{title}.{ext}",
       {"同名", "同 名"},
       ExistingFileMode::ReplaceExisting,
       {},
       0,
       "1",
       {"同名.wav", ""},
       {FailureCause::None, FailureCause::NameClash}},
      {"the same name, keeping",
       "{title}.{ext}",
       {"同名", "同:名"},
       ExistingFileMode::KeepExisting,
       {},
       0,
       "1",
       {"同名.wav", ""},
       {FailureCause::None, FailureCause::NameClash}},
      {"the same name, numbering",
       "{title}.{ext}",
       {"同名", "同名"},
       ExistingFileMode::NumberedName,
       {},
       0,
       "1",
       {"同名.wav", "同名(1).wav"},
       {FailureCause::None, FailureCause::None}},
      {"album places and count",
       "{index:03}-{count:03} {title}.{ext}",
       {"a", "b"},
       ExistingFileMode::ReplaceExisting,
       {7, 12},
       120,
       "1",
       {"007-120 a.wav", "012-120 b.wav"},
       {FailureCause::None, FailureCause::None}},
      {"places in the order given",
       "{index:02}-{count} {title}.{ext}",
       {"a", "b"},
       ExistingFileMode::ReplaceExisting,
       {},
       0,
       "1",
       {"01-2 a.wav", "02-2 b.wav"},
       {FailureCause::None, FailureCause::None}},
      // 250 bytes with ".part" left out; 246 where "(99)" may have to follow.
      {"too long, replacing",
       "{album} {title}.{ext}",
       {longTitle, "b"},
       ExistingFileMode::ReplaceExisting,
       {},
       0,
       "12345",
       {"12345 " + spring(80) + ".wav", "12345 b.wav"},
       {FailureCause::None, FailureCause::None}},
      {"too long, numbering",
       "{album} {title}.{ext}",
       {longTitle, "b"},
       ExistingFileMode::NumberedName,
       {},
       0,
       "12345",
       {"12345 " + spring(78) + ".wav", "12345 b.wav"},
       {FailureCause::None, FailureCause::None}},
      {"too long without a title",
       "{album}{title}.{ext}",
       {"a", "b"},
       ExistingFileMode::ReplaceExisting,
       {},
       0,
       longAlbum,
       {"", ""},
       {FailureCause::NameTooLong, FailureCause::NameTooLong}},
      {"no name at all",
       "{title}",
       {"..", "b"},
       ExistingFileMode::ReplaceExisting,
       {},
       0,
       "1",
       {"", "b"},
       {FailureCause::Other, FailureCause::None}},
      {"Windows' rule",
       "{title}.{ext}",
       {"他说\"好\"", "con"},
       ExistingFileMode::ReplaceExisting,
       {},
       0,
       "1",
       {"他说＂好＂.wav", "con_.wav"},
       {FailureCause::None, FailureCause::None},
       NameRules::Windows},
      {"no name left by Windows' rule",
       "{title}",
       {"\x01\x02", "b"},
       ExistingFileMode::ReplaceExisting,
       {},
       0,
       "1",
       {"", "b"},
       {FailureCause::Other, FailureCause::None},
       NameRules::Windows},
      // Windows' file systems take names without case: two titles that differ only in case name
      // one file there.
      {"one name in two cases, replacing",
       "{title}.{ext}",
       {"Abc", "aBC"},
       ExistingFileMode::ReplaceExisting,
       {},
       0,
       "1",
       {"Abc.wav", ""},
       {FailureCause::None, FailureCause::NameClash},
       NameRules::Windows},
      {"one name in two cases, numbering",
       "{title}.{ext}",
       {"Abc", "aBC"},
       ExistingFileMode::NumberedName,
       {},
       0,
       "1",
       {"Abc.wav", "aBC(1).wav"},
       {FailureCause::None, FailureCause::None},
       NameRules::Windows},
      {"two cases, two names where case counts",
       "{title}.{ext}",
       {"Abc", "aBC"},
       ExistingFileMode::ReplaceExisting,
       {},
       0,
       "1",
       {"Abc.wav", kBuiltForWindows ? "" : "aBC.wav"},
       {FailureCause::None, kBuiltForWindows ? FailureCause::NameClash : FailureCause::None},
       NameRules::Plain},
  };
  for (const Case& c : cases) {
    // Windows counts a name in UTF-16 units, where the whole long title fits (windows_names_test
    // holds the rows that cut there); and under Wine the Linux file system below cuts it at 255 bytes.
    if (kBuiltForWindows && c.titles[0] == longTitle) continue;
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::vector<Track> tracks = {At("/audio/6000004/1.wav", c.titles[0], "2"),
                                       At("/audio/6000004/2.wav", c.titles[1], "1")};
    DownloadOptions options = Options();
    options.existing = c.mode;
    options.nameFormat = format(c.format);
    options.albumId = c.album;
    options.albumIndexes = c.indexes;
    options.albumTracks = c.count;
    options.names = c.rules;
    service_->ClearRequests();
    Recorder events;
    const std::vector<TrackReport> reports = DownloadTracks(tracks, dir.path(), options, events);
    ASSERT_EQ(reports.size(), 2u);
    std::vector<std::string> written;
    for (std::size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(reports[i].failure.cause, c.causes[i]) << Describe(reports[i].failure);
      if (c.names[i].empty()) continue;
      written.push_back(c.names[i]);
      EXPECT_EQ(reports[i].path, dir.path() / Utf8Path(c.names[i]));
      EXPECT_TRUE(ReadFile(dir / c.names[i]) == Tone("6000004", static_cast<int>(i) + 1));
    }
    std::sort(written.begin(), written.end());
    EXPECT_EQ(dir.Entries(), written);
    // A track without a file of its own asks the server for nothing.
    EXPECT_EQ(Asked().size(), written.size());
    if (c.causes[1] == FailureCause::NameClash) {
      EXPECT_EQ(reports[1].failure.detail, "2");  // the list number of the track that has the name
      EXPECT_EQ(WindowsNameKey(PathUtf8(reports[1].path)), WindowsNameKey(PathUtf8(reports[0].path)));
    }
  }
}

// Tags a player reads from a file, whatever its format: title, "index/count", album, artist.
struct PlayerTags {
  std::string title, track, album, artist;
  bool operator==(const PlayerTags&) const = default;
};
std::ostream& operator<<(std::ostream& out, const PlayerTags& t) {
  return out << t.title << " | " << t.track << " | " << t.album << " | " << t.artist;
}

PlayerTags ReadTags(const fs::path& file) {
  TagLib::FileRef ref(file.c_str());
  if (ref.isNull()) return {};
  const TagLib::PropertyMap properties = ref.file()->properties();
  const auto get = [&](const char* key) {
    return properties.contains(key) ? properties[key].toString(" | ").to8Bit(true) : std::string();
  };
  PlayerTags tags{get("TITLE"), get("TRACKNUMBER"), get("ALBUM"), get("ARTIST")};
  if (tags.track.find('/') == std::string::npos && properties.contains("TRACKTOTAL")) {
    tags.track += "/" + get("TRACKTOTAL");  // Vorbis comments keep the count apart
  }
  return tags;
}

TEST_F(Download, TagsAreWrittenBeforeTheFileTakesItsName) {
  const struct {
    const char* ext;
    std::vector<std::string> encode;  // ffmpeg's output options
  } formats[] = {
      {"mp3", {"-c:a", "libmp3lame", "-f", "mp3"}}, {"m4a", {"-c:a", "aac", "-f", "mp4"}},
      {"flac", {"-c:a", "flac", "-f", "flac"}},     {"ogg", {"-c:a", "libvorbis", "-f", "ogg"}},
      {"wav", {"-c:a", "pcm_s16le", "-f", "wav"}},
  };
  TempDir samples;
  ServedFiles served(*service_);
  std::vector<Track> tracks;
  int n = 0;
  for (const auto& f : formats) {
    const std::string sample = samples / (std::string("s.") + f.ext);
    ASSERT_NO_FATAL_FAILURE(testing::Encode(sample, f.encode));
    ++n;
    tracks.push_back(served.Add("/tagged/" + std::to_string(n) + "." + f.ext, ReadFile(sample),
                                "第" + std::to_string(n) + "集 🔥 한국어", std::to_string(10 - n)));
  }
  // No audio a tagger can read: saved as it came.
  const std::string noise = RandomBytes(50'000, 3);
  tracks.push_back(served.Add("/tagged/6.mp3", noise, "噪声", "4"));

  DownloadOptions options = Options();
  options.embedTags = true;
  options.tagAlbum = "专辑 ✓";
  options.tagArtist = "主播 😀";
  options.albumIndexes = {3, 4, 5, 6, 7, 8};
  options.albumTracks = 12;
  options.fetch.jobs = 3;
  Recorder events;
  const std::vector<TrackReport> reports = DownloadTracks(tracks, dir_.path(), options, events);

  ASSERT_EQ(reports.size(), 6u);
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(formats[i].ext);
    ASSERT_EQ(reports[i].outcome, TrackOutcome::Fetched) << Describe(reports[i].failure);
    EXPECT_EQ(reports[i].tagged, std::optional<bool>(true));
    EXPECT_EQ(reports[i].bytes, static_cast<std::int64_t>(fs::file_size(reports[i].path)));
    const PlayerTags expected{tracks[i].title, std::to_string(i + 3) + "/12", "专辑 ✓", "主播 😀"};
    EXPECT_EQ(ReadTags(reports[i].path), expected);
#ifndef _WIN32
    // No decoder on Windows; the tag writers are Linux's, checked there.
    EXPECT_EQ(testing::DecodeErrors(PathUtf8(reports[i].path)), "");
#endif
  }
  EXPECT_EQ(reports[5].outcome, TrackOutcome::Fetched);
  EXPECT_EQ(reports[5].tagged, std::optional<bool>(false));
  EXPECT_TRUE(ReadFile(reports[5].path) == noise);
  EXPECT_EQ(reports[5].bytes, static_cast<std::int64_t>(noise.size()));
  for (const std::string& name : dir_.Entries()) EXPECT_FALSE(name.ends_with(".part")) << name;
}

TEST_F(Download, TheArchiveSkipsWhatAnEarlierRunFetched) {
  ArchiveOpenResult opened = DownloadArchive::Open(dir_.path() / "archive.txt");
  ASSERT_TRUE(opened.archive);
  DownloadArchive& archive = *opened.archive;
  const fs::path music = dir_.path() / "music";
  fs::create_directory(music);
  const std::vector<Track> tracks = AlbumTracks("6000024");  // the second one answers 404
  DownloadOptions options = Options();
  options.archive = &archive;
  options.albumId = "6000024";

  Recorder first;
  const std::vector<TrackReport> fetched = DownloadTracks(tracks, music, options, first);
  EXPECT_EQ(archive.size(), 3u);
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    EXPECT_EQ(archive.Contains("6000024", tracks[i].playPath), i != 1) << i;
  }
  EXPECT_TRUE(first.archiveFailures.empty());

  // The files moved away: the archive, not the folder, says what was fetched.
  fs::rename(music, dir_.path() / "moved");
  fs::create_directory(music);
  service_->ClearRequests();
  Recorder second;
  const std::vector<TrackReport> again = DownloadTracks(tracks, music, options, second);
  for (const std::size_t i : {0, 2, 3}) {
    EXPECT_EQ(again[i].outcome, TrackOutcome::InArchive) << i;
    EXPECT_TRUE(again[i].ok());
  }
  EXPECT_EQ(again[1].failure.cause, FailureCause::NotFound);  // a failed track is tried again
  EXPECT_EQ(Asked(), std::vector<std::string>{"/fault/404/6000024/2.wav"});
  EXPECT_EQ(second.StartedTracks(), std::vector<std::size_t>{1});
  EXPECT_EQ(second.finished.size(), 4u);
  EXPECT_TRUE(fs::is_empty(music));

  // Another album's id is another key.
  options.albumId = "other";
  service_->ClearRequests();
  Recorder third;
  const std::vector<TrackReport> other = DownloadTracks(std::span(tracks).first(1), music, options, third);
  EXPECT_EQ(other[0].outcome, TrackOutcome::Fetched);
  EXPECT_EQ(Asked().size(), 1u);
}

TEST_F(Download, AFetchedTrackGoesIntoTheArchiveOnlyOnceItsFolderIsFlushed) {
  ArchiveOpenResult opened = DownloadArchive::Open(dir_.path() / "archive.txt");
  ASSERT_TRUE(opened.archive);
  const fs::path music = dir_.path() / "music";
  fs::create_directory(music);
  const std::vector<Track> tracks = AlbumTracks("6000004");
  DownloadOptions options = Options();
  options.archive = &*opened.archive;
  options.albumId = "6000004";
  const auto recorded = [this] {
    const std::string text = ReadFile(dir_ / "archive.txt");
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  };
  // The seam between the folder flush and the archive: each flush tells the files it made last.
  std::mutex mutex;
  std::set<fs::path> flushed;
  std::size_t mostRecordedAtAFlush = 0;
  bool recordedBeforeItsFlush = false;
  const ScopedCommitHooks hooks({.afterFolderFlush = [&](const std::vector<fs::path>& targets) {
    std::lock_guard lock(mutex);
    // None of these is in the archive yet: it holds at most the files of the earlier flushes.
    recordedBeforeItsFlush |= recorded() > flushed.size();
    flushed.insert(targets.begin(), targets.end());
    mostRecordedAtAFlush = std::max(mostRecordedAtAFlush, flushed.size());
  }});
  Recorder events;
  std::vector<std::string> notFlushedWhenReported, notRecordedWhenReported;
  events.onFinished = [&](std::size_t track, const TrackReport& report) {
    std::lock_guard lock(mutex);
    if (!flushed.contains(report.path)) notFlushedWhenReported.push_back(PathUtf8(report.path));
    const std::string text = ReadFile(dir_ / "archive.txt");
    if (text.find(ArchivePathOf(tracks[track].playPath)) == std::string::npos) {
      notRecordedWhenReported.push_back(PathUtf8(report.path));
    }
  };
  const std::vector<TrackReport> reports = DownloadTracks(tracks, music, options, events);
  for (const TrackReport& r : reports) EXPECT_EQ(r.outcome, TrackOutcome::Fetched) << Describe(r.failure);
  EXPECT_FALSE(recordedBeforeItsFlush);
  EXPECT_EQ(mostRecordedAtAFlush, tracks.size());
  EXPECT_TRUE(notFlushedWhenReported.empty()) << notFlushedWhenReported.front();
  EXPECT_TRUE(notRecordedWhenReported.empty()) << notRecordedWhenReported.front();
  EXPECT_EQ(recorded(), tracks.size());
  EXPECT_EQ(events.finished.size(), tracks.size());
}

// Tracks that end before any transfer (by the archive, their play address or their name, or in
// the fetcher: kept, refused, no part file) are reported in their place: with one transfer at a
// time the caller hears of every track in the order given; with more, no track that ended early
// is reported ahead of a track given before it. Each row places such tracks among 60 fetched
// ones (0-based places).
TEST_F(Download, TracksEndingEarlyAreReportedInTheirPlace) {
  constexpr std::size_t kTracks = 60;
  const struct Case {
    int jobs;
    std::vector<std::size_t> clash, skip, archived, kept, refused, noPart;
  } cases[] = {
      {1, {46}, {10}, {50}, {20}, {30}, {40}},
      {1, {2, 59}, {0, 58}, {3, 4}, {1}, {57}, {56}},  // at either end, and side by side
      {8, {46}, {10}, {50}, {20}, {30}, {40}},
      {8, {33, 34, 41}, {35, 59}, {36, 55}, {12}, {13}, {14}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("-j " + std::to_string(c.jobs) + ", a clash at " + std::to_string(c.clash[0]));
    TempDir dir;
    const auto in = [](const std::vector<std::size_t>& places, std::size_t i) {
      return std::find(places.begin(), places.end(), i) != places.end();
    };
    std::vector<Track> tracks;
    for (std::size_t i = 0; i < kTracks; ++i) {
      const std::string k = std::to_string(i + 1);
      Track track = At("/audio/1000250/" + k + ".wav", "t" + k, k);
      if (in(c.clash, i)) {
        // The name of the last track before it that has one.
        std::size_t named = i - 1;
        while (in(c.skip, named) || in(c.archived, named) || in(c.clash, named)) --named;
        track.number = tracks[named].number;
        track.title = tracks[named].title;
      }
      if (in(c.skip, i)) track.playPath = service_->Origin() + "/audio/...";
      if (in(c.refused, i)) track.playPath = "ftp://127.0.0.1/" + k + ".wav";
      if (in(c.kept, i)) WriteFile(dir / (k + "t" + k + ".wav"), "the user's file");
      if (in(c.noPart, i)) fs::create_directory(dir.path() / Utf8Path(k + "t" + k + ".wav.part"));
      tracks.push_back(std::move(track));
    }
    ArchiveOpenResult opened = DownloadArchive::Open(dir.path() / "archive.txt");
    ASSERT_TRUE(opened.archive);
    std::vector<std::string_view> archived;
    for (const std::size_t i : c.archived) archived.push_back(tracks[i].playPath);
    for (const ArchiveFailure& f : opened.archive->AddAll("1000250", archived)) ASSERT_FALSE(f.failed());
    DownloadOptions options = Options();
    options.fetch.jobs = c.jobs;
    options.existing = ExistingFileMode::KeepExisting;
    options.archive = &*opened.archive;
    options.albumId = "1000250";
    Recorder events;
    const std::vector<TrackReport> reports = DownloadTracks(tracks, dir.path(), options, events);

    ASSERT_EQ(reports.size(), kTracks);
    for (std::size_t i = 0; i < kTracks; ++i) {
      SCOPED_TRACE(i);
      const TrackReport& r = reports[i];
      if (in(c.clash, i)) {
        EXPECT_EQ(r.failure.cause, FailureCause::NameClash);
      } else if (in(c.skip, i)) {
        EXPECT_EQ(r.outcome, TrackOutcome::Skipped);
      } else if (in(c.archived, i)) {
        EXPECT_EQ(r.outcome, TrackOutcome::InArchive);
      } else if (in(c.kept, i)) {
        EXPECT_EQ(r.outcome, TrackOutcome::Kept);
      } else if (in(c.refused, i)) {
        EXPECT_EQ(r.failure.cause, FailureCause::SchemeRefused);
      } else if (in(c.noPart, i)) {
        EXPECT_EQ(r.outcome, TrackOutcome::Failed);
        EXPECT_NE(r.failure.cause, FailureCause::Cancelled);
      } else {
        EXPECT_EQ(r.outcome, TrackOutcome::Fetched) << Describe(r.failure);
      }
    }
    const std::vector<std::size_t> finished = events.FinishedTracks();
    ASSERT_EQ(finished.size(), kTracks);
    if (c.jobs == 1) {
      std::vector<std::size_t> inOrder(kTracks);
      for (std::size_t i = 0; i < kTracks; ++i) inOrder[i] = i;
      EXPECT_EQ(finished, inOrder);
      continue;
    }
    // Every track given before one that ended early has been reported by the time it is.
    for (const auto* early : {&c.clash, &c.skip, &c.archived}) {
      for (const std::size_t e : *early) {
        const auto at = std::find(finished.begin(), finished.end(), e);
        const std::set<std::size_t> before(finished.begin(), at);
        std::string notYet;
        for (std::size_t i = 0; i < e; ++i) {
          if (!before.contains(i)) notYet += " " + std::to_string(i);
        }
        EXPECT_EQ(notYet, "") << "reported after " << e;
      }
    }
  }
}

// The window holds new tracks back while it shows a failure. The track under way when the hold
// begins goes on and is reported; the next one starts only once the hold is lifted from another
// thread, which the run notices by asking again; a stop still ends a held run.
TEST_F(Download, AHoldKeepsNewTracksBackWhileTheOneUnderWayFinishes) {
  const std::vector<Track> tracks = AlbumTracks("6000004");
  for (const bool stopWhileHeld : {false, true}) {
    SCOPED_TRACE(stopWhileHeld ? "stopped while held" : "hold lifted");
    TempDir dir;
    Recorder events;
    std::atomic<bool> holding{false}, lifted{false}, firstReported{false}, startedWhileHeld{false};
    std::atomic<int> asksWhileHeld{0};
    bool finishedWhileHeld = false;
    // The hold begins as the first track starts, before its transfer does.
    events.onStarted = [&](std::size_t track) {
      if (track == 0) holding = true;
      if (track > 0 && !lifted) startedWhileHeld = true;
    };
    events.hold = [&] {
      if (!holding || lifted) return false;
      ++asksWhileHeld;
      return true;
    };
    events.onFinished = [&](std::size_t track, const TrackReport&) {
      if (track != 0) return;
      finishedWhileHeld = !lifted;
      firstReported = true;
    };
    std::stop_source stop;
    // Lifts the hold (or stops the run) once the first track is reported and the run has asked
    // a few times meanwhile; gives up after a while so that a fault fails the test, not hangs it.
    std::jthread lifter([&] {
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while ((!firstReported || asksWhileHeld < 3) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
      }
      if (stopWhileHeld) {
        stop.request_stop();
      } else {
        lifted = true;
      }
    });
    const std::vector<TrackReport> reports = DownloadTracks(tracks, dir.path(), Options(), events, stop.get_token());
    lifter.join();

    EXPECT_TRUE(finishedWhileHeld);
    EXPECT_GE(asksWhileHeld, 3);
    EXPECT_FALSE(startedWhileHeld);
    EXPECT_FALSE(events.otherThread);
    EXPECT_EQ(reports[0].outcome, TrackOutcome::Fetched) << Describe(reports[0].failure);
    if (stopWhileHeld) {
      EXPECT_EQ(events.StartedTracks(), std::vector<std::size_t>{0});
      EXPECT_EQ(events.FinishedTracks(), std::vector<std::size_t>{0});
      for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_EQ(reports[i].failure.cause, FailureCause::Cancelled);
    } else {
      EXPECT_EQ(events.StartedTracks(), (std::vector<std::size_t>{0, 1, 2, 3}));
      EXPECT_EQ(events.FinishedTracks(), (std::vector<std::size_t>{0, 1, 2, 3}));
      for (const TrackReport& r : reports) EXPECT_EQ(r.outcome, TrackOutcome::Fetched) << Describe(r.failure);
    }
  }
}

// Requests the stop from a thread of its own once the run has received `bytes` of a file, and
// `after` more has passed; gives up when the run ends first.
class StopWhenMoving {
 public:
  StopWhenMoving(Recorder& events, std::int64_t bytes, std::chrono::milliseconds after) {
    events.onBytes = [this, bytes](std::size_t, std::int64_t received) {
      if (received >= bytes) moving_ = true;
    };
    thread_ = std::jthread([this, after](std::stop_token runEnded) {
      while (!moving_ && !runEnded.stop_requested()) std::this_thread::sleep_for(5ms);
      if (runEnded.stop_requested()) return;
      std::this_thread::sleep_for(after);
      stopped_ = std::chrono::steady_clock::now();
      stop_.request_stop();
    });
  }
  std::stop_token token() const { return stop_.get_token(); }
  // Once the run has ended: when the stop was requested, if it was.
  std::optional<std::chrono::steady_clock::time_point> RunEnded() {
    thread_.request_stop();
    thread_.join();
    if (!stop_.stop_requested()) return std::nullopt;
    return stopped_;
  }

 private:
  std::atomic<bool> moving_{false};
  std::stop_source stop_;
  std::chrono::steady_clock::time_point stopped_;
  std::jthread thread_;
};

// Files large enough for the pace to matter, served by the album service.
// Files large enough for the pace to matter.
std::vector<Track> PacedFiles(ServedFiles& served, int count, std::size_t bytes, std::vector<std::string>& contents) {
  std::vector<Track> tracks;
  for (int k = 1; k <= count; ++k) {
    contents.push_back(RandomBytes(bytes, static_cast<unsigned>(k)));
    tracks.push_back(served.Add("/paced/" + std::to_string(k) + ".bin", contents.back(), "t", std::to_string(k)));
  }
  return tracks;
}

TEST_F(Download, ThePaceHoldsEveryTransferTogetherBelowTheRate) {
  constexpr int kFiles = 4;
  constexpr std::size_t kBytes = 1 << 20;
  constexpr std::int64_t kRate = 2 << 20;  // bytes a second, for all four together
  ServedFiles served(*service_);
  std::vector<std::string> contents;
  const std::vector<Track> tracks = PacedFiles(served, kFiles, kBytes, contents);
  DownloadOptions options = Options();
  options.fetch.jobs = 4;
  options.fetch.maxBytesPerSecond = kRate;
  Recorder events;
  const auto started = std::chrono::steady_clock::now();
  const std::vector<TrackReport> reports = DownloadTracks(tracks, dir_.path(), options, events);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;

  for (int k = 0; k < kFiles; ++k) {
    EXPECT_EQ(reports[k].outcome, TrackOutcome::Fetched) << Describe(reports[k].failure);
    EXPECT_TRUE(ReadFile(reports[k].path) == contents[k]) << k;
  }
  // A lower bound only: the pace may let a second's worth go early, never more.
  const double least = static_cast<double>(kFiles * kBytes) / kRate - 1.0;
  EXPECT_GE(took.count(), least);
}

TEST_F(Download, AStopEndsARunHeldBackByThePace) {
  ServedFiles served(*service_);
  std::vector<std::string> contents;
  const std::vector<Track> tracks = PacedFiles(served, 4, 1 << 20, contents);
  DownloadOptions options = Options();
  options.fetch.jobs = 4;
  options.fetch.maxBytesPerSecond = 64 * 1024;  // the whole run would take a minute
  Recorder events;
  StopWhenMoving stop(events, 1, 300ms);  // by then the transfers wait for the pace
  const std::vector<TrackReport> reports = DownloadTracks(tracks, dir_.path(), options, events, stop.token());
  const auto ended = std::chrono::steady_clock::now();
  const auto stopped = stop.RunEnded();
  ASSERT_TRUE(stopped) << "the run ended before the stop";
  for (const TrackReport& r : reports) EXPECT_EQ(r.failure.cause, FailureCause::Cancelled);
  EXPECT_EQ(events.finished.size(), 4u);
  // Not held to the pace's minute.
  EXPECT_LT(ended - *stopped, 10s);
  EXPECT_FALSE(events.otherThread);
}

TEST_F(Download, AStopMidTransferKeepsThePartForTheNextRun) {
  svc::ServiceOptions slowOptions;
  slowOptions.fileBytesPerSecond = 32'000;  // a second a tone
  svc::AlbumService slow(slowOptions);
  const std::vector<Track> tracks = AlbumTracks("6000004", slow);
  const DownloadOptions options = Options(slow);
  Recorder events;
  StopWhenMoving stop(events, 4096, 0ms);
  const std::vector<TrackReport> reports = DownloadTracks(tracks, dir_.path(), options, events, stop.token());
  ASSERT_TRUE(stop.RunEnded()) << "the run ended before the stop";

  ASSERT_EQ(reports.size(), 4u);
  for (const TrackReport& r : reports) EXPECT_EQ(r.failure.cause, FailureCause::Cancelled);
  // The running track is reported; the ones not reached are not.
  EXPECT_EQ(events.StartedTracks(), std::vector<std::size_t>{0});
  EXPECT_EQ(events.FinishedTracks(), std::vector<std::size_t>{0});
  EXPECT_EQ(Asked(slow), std::vector<std::string>{"/audio/6000004/1.wav"});
  const std::string tone = Tone("6000004", 1);
  const std::string part = ReadFile(dir_ / "4曲目1正常.wav.part");
  EXPECT_FALSE(part.empty());
  EXPECT_LT(part.size(), tone.size());
  EXPECT_TRUE(tone.starts_with(part));
  EXPECT_EQ(dir_.Entries(), WithParts({}, {"4曲目1正常.wav.part"}));

  // The next run goes on from there.
  Recorder next;
  const std::vector<TrackReport> done = DownloadTracks(tracks, dir_.path(), options, next);
  EXPECT_EQ(done[0].outcome, TrackOutcome::Fetched) << Describe(done[0].failure);
  EXPECT_EQ(done[0].resumedFrom, static_cast<std::int64_t>(part.size()));
  EXPECT_TRUE(ReadFile(dir_ / "4曲目1正常.wav") == tone);
  for (const TrackReport& r : done) EXPECT_TRUE(r.ok()) << Describe(r.failure);
  EXPECT_EQ(dir_.Entries().size(), 4u);
}

}  // namespace
}  // namespace ombrik
