// Hostile album service answers through the real listing and download: what comes back, that
// the listing stays consistent, that memory stays bounded and that nothing is written outside
// the chosen folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "catalogue/listing.h"
#include "download/download.h"
#include "hostile_service.h"
#include "platform/utf8_path.h"
#include "run_options.h"
#include "temp_dir.h"
#include "testsupport/loopback_server.h"

namespace ombrik {
namespace {

using namespace std::chrono_literals;
using testing::AnswerPage;
using testing::HostileService;
using testing::HostileTrack;
using testing::TempDir;

// Records the listing's events, to hold them against the result.
struct ListingRecorder : ListingEvents {
  int counts = 0;
  std::size_t tracks = 0;
  std::vector<int> failedPages;
  void CountRead(bool, std::string_view) override { ++counts; }
  void PageRead(int, std::span<const Track> page) override { tracks += page.size(); }
  void PageFailed(int page, const Failure&) override { failedPages.push_back(page); }
};

class HostileAnswers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = new HostileService; }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override { service_->ClearRequests(); }

  // Three seconds to connect and without a byte: a hang shows as a slow test, not a stuck one.
  static NetworkSettings Network() { return testing::Impatient(3s, 3s); }

  static Listing List(const std::string& album) {
    ListingOptions options = testing::ExtractionReaching(service_->Origin());
    options.network = Network();
    ListingRecorder events;
    Listing listing = ListAlbum("https://www.example/album/" + album, options, events);
    // Whatever came back, the events and the result agree.
    EXPECT_EQ(events.counts, 1);
    EXPECT_EQ(events.tracks, listing.tracks.size());
    std::vector<int> failed;
    for (const PageFailure& f : listing.failedPages) failed.push_back(f.page);
    EXPECT_EQ(events.failedPages, failed);
    return listing;
  }

  static HostileService* service_;
};
HostileService* HostileAnswers::service_ = nullptr;

TEST_F(HostileAnswers, MalformedAndHostilePagesFailAsNoJsonAndNeverRunOrHang) {
  const std::vector<HostileTrack> three = {{"a", "x/1.wav"}, {"b", "x/2.wav"}, {"c", "x/3.wav"}};
  const std::string good = AnswerPage("3", three);
  const std::string deep =
      R"({"data":{"totalCount":3,"x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}}";
  std::string deepObjects = R"({"data":{"totalCount":3,"x":)";
  for (int i = 0; i < 100'000; ++i) deepObjects += R"({"a":)";
  deepObjects += "1" + std::string(100'000, '}') + "}}";
  struct Case {
    const char* what;
    std::string body;   // every answer of the album, probe included
    std::string count;  // as the listing read it; empty: none
    std::size_t tracks;
  } cases[] = {
      {"arrays nested 100,000 deep", deep, "", 0},
      {"objects nested 100,000 deep", deepObjects, "", 0},
      {"nesting 100,000 deep inside a JSON string", "\"" + std::string(100'000, '[') + std::string(100'000, ']') + "\"",
       "", 0},
      {"a script after the JSON", good + ";while(true){}", "", 0},
      {"a string holding a script", R"("while(true){}")", "", 0},
      {"a script assigning a global", "da = " + good, "", 0},
      {"a JSON string holding a script that assigns", R"("pwned = {}")", "", 0},
      {"a NUL byte inside", good.substr(0, 20) + std::string(1, '\0') + good.substr(20), "", 0},
      {"a NUL byte after the JSON", good + std::string(1, '\0') + "<html>", "3", 3},
      {"a byte order mark", "\xEF\xBB\xBF" + good, "3", 3},
      {"nothing at all", "", "", 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string album = "m" + std::to_string(++n);
    service_->SetAlbum(album, [body = c.body](int, int) { return body; });
    const Listing listing = List(album);
    EXPECT_EQ(listing.status, ListingStatus::Listed);
    EXPECT_EQ(listing.countKnown, !c.count.empty());
    EXPECT_EQ(listing.count, c.count);
    EXPECT_EQ(listing.tracks.size(), c.tracks);
    // Without a count, the probe and the one page planned fail alike.
    ASSERT_EQ(listing.failedPages.size(), c.tracks == 0 ? 2u : 0u);
    for (const PageFailure& f : listing.failedPages) {
      EXPECT_EQ(f.failure.cause, FailureCause::Other);
      EXPECT_EQ(f.failure.detail, "the answer is not JSON");
    }
  }
}

// Titles reach the list as the characters they are: escapes decoded, anything that is no UTF-8
// replaced, never passed on as raw bytes.
TEST_F(HostileAnswers, TitlesAreUnicodeAndBytesThatAreNoTextBecomeReplacementCharacters) {
  const struct {
    std::string sent;  // raw JSON string content
    std::string title;
  } cases[] = {
      {"\xFF\xFE\xC0\xAFok", "\uFFFD\uFFFD\uFFFD\uFFFDok"},
      {"😀 한국어 𠀀", "😀 한국어 𠀀"},
      {R"(\ud83c\udfb5 \u6625)", "🎵 春"},  // a surrogate pair, escaped
      {R"(a\ud800b)", "a\uFFFDb"},         // half a pair is no character
      {R"(\"\\\/)", "\"\\/"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string album = "u" + std::to_string(++n);
    service_->SetAlbum(album, [sent = c.sent](int, int) { return AnswerPage("1", {{sent, "x/1.wav"}}); });
    const Listing listing = List(album);
    ASSERT_EQ(listing.tracks.size(), 1u);
    EXPECT_EQ(listing.tracks[0].title, c.title);
    EXPECT_EQ(listing.tracks[0].number, "1");
  }
}

TEST_F(HostileAnswers, A200MegabyteAnswerIsRefusedWithBoundedMemory) {
  const long before = testing::PeakRssMiB();
  const Listing listing = List("huge");
  const long grown = testing::PeakRssMiB() - before;
  EXPECT_FALSE(listing.countKnown);
  EXPECT_TRUE(listing.tracks.empty());
  ASSERT_EQ(listing.failedPages.size(), 2u);  // the probe and page 1
  for (const PageFailure& f : listing.failedPages) EXPECT_EQ(f.failure.cause, FailureCause::TooLarge) << f.page;
  EXPECT_EQ(service_->Requests().size(), 2u);
  // Held: at most the request engine's 16 MiB limit and its copies, not 200 MB.
  EXPECT_LT(grown, 150) << "peak resident memory grew by " << grown << " MiB";
}

TEST_F(HostileAnswers, OddTotalCountsPageSanely) {
  const std::vector<HostileTrack> three = {{"a", "x/1.wav"}, {"b", "x/2.wav"}, {"c", "x/3.wav"}};
  struct Case {
    const char* what;
    std::string total;  // as it stands in the JSON
    std::string count;  // as the listing reads it: the number's shortest form
    int requests;       // the probe included
    std::size_t tracks;
  } cases[] = {
      {"negative", "-5", "-5", 2, 0},
      {"very negative", "-1000", "-1000", 1, 0},  // no page at all
      {"fractional", "2.5", "2.5", 2, 2},
      {"beyond every integer", "1e30", "1e+30", 1, 0},
      {"a string", R"("12")", "12", 2, 12},  // tracks for missing entries stay empty
      {"missing", "", "", 2, 0},
      // A claim of a billion tracks: page 2 holds no entry, and that ends the album. Pages up
      // to 6 may have been asked for ahead of it (four at once from page 3 on, which is
      // fetched while page 2 is read); their answers are not used.
      {"huge but finite", "1e9", "1000000000", 3, 100},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string album = "t" + std::to_string(++n);
    const std::string first =
        c.total.empty() ? R"({"data":{"trackDetailInfos":[{"trackInfo":{"title":"a","playPath":"x/1.wav"}}]}})"
                        : AnswerPage(c.total, three);
    const std::string later = c.total.empty() ? first : AnswerPage(c.total, {});
    service_->SetAlbum(album, [=](int page, int size) { return page == 1 || size == 2 ? first : later; });
    service_->ClearRequests();
    const Listing listing = List(album);
    EXPECT_EQ(listing.count, c.count);
    const int requests = static_cast<int>(service_->Requests().size());
    if (c.tracks == 100) {
      EXPECT_GE(requests, c.requests);
      EXPECT_LE(requests, 7);
    } else {
      EXPECT_EQ(requests, c.requests);
    }
    EXPECT_EQ(listing.tracks.size(), c.tracks);
    EXPECT_TRUE(listing.failedPages.empty());
  }
}

TEST_F(HostileAnswers, AHugeCountOfUnreadablePagesStopsAtTheCap) {
  service_->SetAlbum(
      "flood", [](int, int size) { return size == 2 ? AnswerPage("1e9", {}) : std::string("<html>busy</html>"); });
  const Listing listing = List("flood");
  // 1000 pages of 100 tracks at most, each unreadable one reported once.
  EXPECT_EQ(service_->Requests().size(), 1001u);
  EXPECT_EQ(listing.failedPages.size(), 1000u);
  EXPECT_TRUE(listing.tracks.empty());
}

// Titles and play addresses meant to break out of the folder, inject headers or read local
// files, through the listing and then the download.
TEST_F(HostileAnswers, TitlesAndPlayAddressesStayInsideTheChosenFolder) {
  const std::string tone = "RIFF----WAVEfmt ";
  service_->SetFile("a.wav", tone);
  service_->SetFile("my track.wav", tone);
  const std::string bare = service_->Origin().substr(std::string("http://").size());
  const std::string dead = "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/x.wav";
  const std::string a = service_->FileUrl("a.wav");
  const std::vector<HostileTrack> tracks = {
      {"../../escape", a},                               // 16
      {"€/etc/passwd", a},                               // 15
      {R"(a\\b)", a},                                    // 14
      {R"(x\u0001\t\r\ny)", a},                          // 13
      {std::string(300, 'x'), a},                        // 12: too long for the file system: shortened
      {R"(./\\*|<>:?)", a},                              // 11: only removed characters
      {"", a},                                           // 10: 150 Chinese characters, below
      {"t", a + R"(\r\nX-Injected: 1)"},                 // 9
      {"t", service_->Origin() + "/file/my track.wav"},  // 8
      {"t", bare + "/file/a.wav"},                       // 7: no scheme
      {"t", "file:///etc/hostname"},                     // 6
      {"t", "ftp://127.0.0.1:1/x.wav"},                  // 5
      {"t", "gopher://127.0.0.1:1/x.wav"},               // 4
      {"t", "dict://127.0.0.1:1/x.wav"},                 // 3
      {"t", dead},                                       // 2: nothing listens
      {"t", a},                                          // 1
  };
  std::vector<HostileTrack> sent = tracks;
  sent[6].title.clear();
#ifdef _WIN32
  // Windows cuts at 255 UTF-16 units (windows_names_test); under Wine the Linux file system
  // below would still cut at 255 bytes, so the title fits both.
  constexpr int kChinese = 80;
#else
  constexpr int kChinese = 150;  // 450 bytes of UTF-8 on disk
#endif
  for (int i = 0; i < kChinese; ++i) sent[6].title += "曲";
  service_->SetAlbum("names", [sent](int, int) { return AnswerPage("16", sent); });
  const Listing listing = List("names");
  ASSERT_EQ(listing.tracks.size(), 16u);
  EXPECT_TRUE(listing.failedPages.empty());

  TempDir root;
  const std::filesystem::path music = root.path() / "music";
  std::filesystem::create_directory(music);
  const std::string injectedName = "9t.wav\r\nX-Injected: 1";
#ifndef _WIN32  // no Windows name holds a line break
  testing::WriteFile((music / injectedName).string(), "the user's file");
#endif
  // A folder named as the title's start: the slash after it must not lead there.
  const std::filesystem::path euro = music / Utf8Path("15€");
  std::filesystem::create_directory(euro);
  service_->ClearRequests();
  DownloadOptions options;
  options.fetch.network = Network();
  DownloadEvents ignored;
  const std::vector<TrackReport> reports = DownloadTracks(listing.tracks, music, options, ignored);

  EXPECT_TRUE(std::filesystem::is_empty(euro));
  std::filesystem::remove(euro);
#ifdef _WIN32
  // Windows' names: no control characters. The play address with CR LF fetches nothing.
  std::string longChinese = "10";
  for (int i = 0; i < kChinese; ++i) longChinese += "曲";
  const std::set<std::string> written = {
      "16escape.wav", "15€etcpasswd.wav",   "14ab.wav", "13xy.wav", "12" + std::string(244, 'x') + ".wav",
      "11.wav",       longChinese + ".wav", "8t.wav",   "7t.wav",   "1t.wav"};
#else
  // Too long for the file system's 255 bytes with ".part": the title gives way, whole
  // characters at a time; number and extension stay.
  std::string shortChinese = "10";
  for (int i = 0; i < 81; ++i) shortChinese += "曲";
  const std::set<std::string> written = {"16escape.wav",
                                         "15€etcpasswd.wav",
                                         "14ab.wav",
                                         "13x\x01\t\r\ny.wav",
                                         "12" + std::string(244, 'x') + ".wav",
                                         "11.wav",
                                         shortChinese + ".wav",
                                         "8t.wav",
                                         "7t.wav",
                                         "1t.wav",
                                         injectedName};
#endif
  std::set<std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(music)) {
    EXPECT_TRUE(e.is_regular_file()) << e.path();
    entries.insert(PathUtf8(e.path().filename()));
  }
  EXPECT_EQ(entries, written);
  EXPECT_EQ(root.Entries(), std::vector<std::string>{"music"});
  for (const std::string& name : written) {
    if (name != injectedName) {
      EXPECT_EQ(testing::ReadFile(music / Utf8Path(name)), tone) << name;
    }
  }
#ifndef _WIN32
  EXPECT_EQ(testing::ReadFile((music / injectedName).string()), "the user's file");
#endif

  // Each failed track says why; every other one is fetched.
  const std::vector<std::pair<std::size_t, FailureCause>> failed = {
      {7, FailureCause::NotFound},       {10, FailureCause::SchemeRefused}, {11, FailureCause::SchemeRefused},
      {12, FailureCause::SchemeRefused}, {13, FailureCause::SchemeRefused}, {14, FailureCause::Refused}};
  ASSERT_EQ(reports.size(), 16u);
  std::size_t ok = 0;
  for (const TrackReport& r : reports) ok += r.ok() ? 1 : 0;
  EXPECT_EQ(ok, 10u);
  for (const auto& [track, cause] : failed) {
    EXPECT_EQ(reports[track].failure.cause, cause) << track;
    EXPECT_FALSE(reports[track].ok()) << track;
  }
  EXPECT_EQ(reports[10].failure.detail, "file");

  // No request line or header was split by the CR LF of a play address.
  for (const std::string& target : service_->Requests()) {
    EXPECT_EQ(target.find_first_of("\r\n"), std::string::npos) << target;
  }
}

}  // namespace
}  // namespace ombrik
