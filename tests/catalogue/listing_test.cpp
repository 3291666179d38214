/*
 * Exercises ListAlbum end to end against the album service over loopback HTTPS and records what it
 * reports through ListingEvents. Most tests share one service whose request log is cleared before
 * each test, so the exact request targets can be compared: a pageSize=2 probe for the count, then
 * pageSize=100 pages. Other tests start their own service, with answer delays, a request hook or a
 * handwritten handler, to check concurrency, pauses, stopping, error statuses and refused
 * connections. The List helper also checks that the returned tracks equal what the events passed
 * on whenever keepTracks is set.
 */
#include "catalogue/listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "album_service/album_service.h"
#include "album_service/albums.h"
#include "testsupport/loopback_server.h"

namespace ombrik {
namespace {

namespace svc = albumservice;
using Clock = std::chrono::steady_clock;

const std::string kService = "/m-revision/common/album/queryAlbumTrackRecordsByPage";

// Builds the parameters in the order the client sends them, so targets compare as plain strings.
std::string PageQuery(const std::string& album, int page, int size) {
  return kService + "?albumId=" + album + "&page=" + std::to_string(page) + "&pageSize=" + std::to_string(size) +
         "&asc=true";
}

// What a listing told, in order.
struct RecordedListing final : ListingEvents {
  std::vector<std::string> events;  // "count 250", "page 1: 100", "failed 2: <cause>"
  std::vector<Track> tracks;        // as the pages passed them on

  // An unknown count is still written with its text, so an empty count gives "no count " with a
  // trailing space.
  void CountRead(bool known, std::string_view count) override {
    events.push_back(std::string(known ? "count " : "no count ") + std::string(count));
  }
  // Appends the passed tracks in arrival order, so they can be compared with listing.tracks.
  void PageRead(int page, std::span<const Track> passed) override {
    events.push_back("page " + std::to_string(page) + ": " + std::to_string(passed.size()));
    tracks.insert(tracks.end(), passed.begin(), passed.end());
  }
  void PageFailed(int page, const Failure& why) override {
    // The cause is stored as its integer, the same form FailedEvent builds.
    events.push_back("failed " + std::to_string(page) + ": " + std::to_string(static_cast<int>(why.cause)));
  }
};

std::string FailedEvent(int page, FailureCause cause) {
  return "failed " + std::to_string(page) + ": " + std::to_string(static_cast<int>(cause));
}

// One album service over HTTPS for the whole suite; each test clears its log.
class Listing : public ::testing::Test {
 protected:
  // The service is a static pointer because it outlives single tests; it is deleted and nulled in
  // TearDownTestSuite.
  static void SetUpTestSuite() { service_ = new svc::AlbumService(svc::ServiceOptions{}); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override { service_->ClearRequests(); }

  static ListingOptions Reaching(const svc::AlbumService& service) {
    ListingOptions options;
    options.apiOrigin = service.Origin();
    options.network.caPem = service.CertificatePem();
    return options;
  }

  // The default argument is evaluated at each call, so it reads service_ after SetUpTestSuite has
  // created it.
  ombrik::Listing List(const std::string& link, RecordedListing& events, ListingOptions options = Reaching(*service_)) {
    ombrik::Listing listing = ListAlbum(link, options, events);
    if (options.keepTracks) {
      EXPECT_EQ(listing.tracks, events.tracks) << "the result holds what the events passed on";
    }
    return listing;
  }

  static std::vector<std::string> Targets(const svc::AlbumService& service) {
    std::vector<std::string> targets;
    for (const auto& r : service.Requests()) targets.push_back(r.target);
    return targets;
  }

  static svc::AlbumService* service_;
};
svc::AlbumService* Listing::service_ = nullptr;

TEST_F(Listing, PagesThroughAnAlbumAndNumbersTracksDownward) {
  struct Case {
    std::string album;
    int tracks;
    int pages;
  } cases[] = {{"1000250", 250, 3}, {"1000200", 200, 3}, {"1000100", 100, 2}, {"1000005", 5, 1}, {"1000000", 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.album);
    service_->ClearRequests();
    RecordedListing events;
    const ombrik::Listing listing = List("https://www.ombrik-demo.example/album/" + c.album, events);
    std::vector<std::string> expected{PageQuery(c.album, 1, 2)};
    for (int p = 1; p <= c.pages; ++p) expected.push_back(PageQuery(c.album, p, 100));
    // The probe first; the pages are fetched several at once, so they arrive in any order.
    std::vector<std::string> got = Targets(*service_);
    ASSERT_FALSE(got.empty());
    // Starting at begin() + 1 is valid because of the ASSERT_FALSE above. It keeps the probe in
    // first place and compares the pages as a set.
    std::sort(got.begin() + 1, got.end());
    std::sort(expected.begin() + 1, expected.end());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(listing.status, ListingStatus::Listed);
    EXPECT_EQ(listing.albumId, c.album);
    EXPECT_TRUE(listing.countKnown);
    EXPECT_EQ(listing.count, std::to_string(c.tracks));
    EXPECT_TRUE(listing.failedPages.empty());
    ASSERT_EQ(listing.tracks.size(), static_cast<std::size_t>(c.tracks));
    // Rows count down from the total: with 250 tracks the first row is "250" and the last is "1".
    for (int r = 0; r < c.tracks; ++r) EXPECT_EQ(listing.tracks[r].number, std::to_string(c.tracks - r));
    if (c.tracks > 0) {
      EXPECT_EQ(listing.tracks[0],
                (Track{std::to_string(c.tracks), "第1首", service_->Origin() + "/audio/" + c.album + "/1.wav"}));
      EXPECT_EQ(listing.tracks.back().title, "第" + std::to_string(c.tracks) + "首");
    }
    ASSERT_FALSE(events.events.empty());
    EXPECT_EQ(events.events[0], "count " + std::to_string(c.tracks));
    // A page after the first that holds no track ends the album without news of its own.
    const bool endsEmpty = c.pages > 1 && c.tracks % 100 == 0;
    // For 200 tracks (3 pages, 200 % 100 == 0) the last event is "page 2: 100"; for 5 it is "page
    // 1: 5"; for 0, a single page, it is "page 1: 0".
    EXPECT_EQ(events.events.back(), endsEmpty
                                        ? "page " + std::to_string(c.pages - 1) + ": 100"
                                        : "page " + std::to_string(c.pages) + ": " + std::to_string(c.tracks % 100));
  }
}

TEST_F(Listing, TitlesKeepEveryCharacterAndPassPercentDecoding) {
  RecordedListing awkward;
  const ombrik::Listing first = List("2000001", awkward);
  std::vector<std::string> titles;
  for (const Track& t : first.tracks) titles.push_back(t.title);
  EXPECT_EQ(titles,
            (std::vector<std::string>{"A B 混音版",  // '+' becomes a space
                                      "100%纯音乐",  // "%纯" is no escape
                                      "AB",          // "%41%42" is decoded
                                      "他说\"你好\"", "한국어 노래", "🎵 音符之歌", "上/下：A\\B*C?D<E>F|G", "春　天"}));
  RecordedListing unicode;
  const ombrik::Listing second = List("2000003", unicode);
  titles.clear();
  for (const Track& t : second.tracks) titles.push_back(t.title);
  // The last title shows that a byte that is no UTF-8 comes out as U+FFFD, while every other
  // script passes through intact.
  EXPECT_EQ(titles, (std::vector<std::string>{"第1集 🔥开篇", "제2화 한국어", "Ünïcödé ñ", "第4集 𠀀生僻字",
                                              "Cafe\u0301 cre\u0300me", "שלום עולם", "مرحبا 5",
                                              "坏\uFFFD字节"}));  // the byte that is no UTF-8
}

// When percent decoding breaks a page, that page is read as sent: no page fails, and "%22" and '+'
// stay as they are.
TEST_F(Listing, APageBrokenByDecodingIsReadUndecoded) {
  RecordedListing events;
  const ombrik::Listing listing = List("2000002", events);
  EXPECT_TRUE(listing.failedPages.empty());
  ASSERT_EQ(listing.tracks.size(), 3u);
  EXPECT_EQ(listing.tracks[0].title, "%22引号%22");
  EXPECT_EQ(listing.tracks[1].title, "A+B");  // read undecoded, so the '+' stays
}

TEST_F(Listing, ALinkNamesItsAlbumOrNothing) {
  RecordedListing events;
  const ombrik::Listing listing = List("https://www.ombrik-demo.example/album/1000005/?from=share#top", events);
  EXPECT_EQ(listing.tracks.size(), 5u);
  EXPECT_EQ(Targets(*service_).front(), PageQuery("1000005", 1, 2));

  // A link with no id gives NoAlbumId without any event or request.
  for (const char* none : {"", "//", "?x=1"}) {
    service_->ClearRequests();
    RecordedListing nothing;
    const ombrik::Listing empty = List(none, nothing);
    EXPECT_EQ(empty.status, ListingStatus::NoAlbumId) << none;
    EXPECT_TRUE(nothing.events.empty());
    EXPECT_TRUE(Targets(*service_).empty());
  }
}

TEST_F(Listing, BrokenPagesShortPagesAndUnknownAlbums) {
  {
    SCOPED_TRACE("page 2 is not JSON");
    RecordedListing events;
    const ombrik::Listing listing = List("3000002", events);
    // Page 2 fails as Other while page 3 is still read. Its tracks follow page 1's directly, so
    // numbering jumps from "151" to "50".
    EXPECT_EQ(events.events, (std::vector<std::string>{"count 250", "page 1: 100", FailedEvent(2, FailureCause::Other),
                                                       "page 3: 50"}));
    ASSERT_EQ(listing.failedPages.size(), 1u);
    EXPECT_EQ(listing.failedPages[0].page, 2);
    ASSERT_EQ(listing.tracks.size(), 150u);
    EXPECT_EQ(listing.tracks[99].number, "151");
    EXPECT_EQ(listing.tracks[100].number, "50");  // page 3's tracks follow page 1's
  }
  {
    SCOPED_TRACE("last page holds fewer tracks than planned");
    RecordedListing events;
    const ombrik::Listing listing = List("3000003", events);
    ASSERT_EQ(listing.tracks.size(), 150u);
    EXPECT_EQ(listing.tracks[139].title, "第140首");
    // The last page holds fewer tracks than planned, so the rows past its end keep their planned
    // number, here "10", with an empty title and address.
    EXPECT_EQ(listing.tracks[140], (Track{"10", "", ""}));
  }
  {
    SCOPED_TRACE("unknown album");
    service_->ClearRequests();
    RecordedListing events;
    const ombrik::Listing listing = List("4040405", events);
    // An unknown album still fetches page 1 after the probe; that page is empty, making two
    // requests in all.
    EXPECT_FALSE(listing.countKnown);
    EXPECT_EQ(events.events, (std::vector<std::string>{"no count ", "page 1: 0"}));
    EXPECT_EQ(Targets(*service_).size(), 2u);
    EXPECT_TRUE(listing.tracks.empty());
  }
}

TEST_F(Listing, PagesAreFetchedAheadAndReadInOrder) {
  svc::ServiceOptions delayed;
  // A 300 ms delay keeps answers pending long enough to overlap. The watcher samples
  // DelayedAnswers every 5 ms and keeps the highest count: 1 for one page at once, 3 for four,
  // since the album has three pages.
  delayed.answerDelay = std::chrono::milliseconds(300);
  svc::AlbumService slow(delayed);
  std::vector<Track> inOrder;
  for (const int atOnce : {1, 4}) {
    SCOPED_TRACE(atOnce);
    ListingOptions options = Reaching(slow);
    options.pagesAtOnce = atOnce;
    std::atomic<int> most = 0;
    std::atomic<bool> running = true;
    std::thread watch([&] {
      while (running) {
        most = std::max(most.load(), slow.DelayedAnswers());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    RecordedListing events;
    const ombrik::Listing listing = List("1000250", events, options);
    // The watcher stops only after the listing returns, so its maximum covers the whole run.
    running = false;
    watch.join();
    EXPECT_EQ(most, atOnce == 1 ? 1 : 3);  // the album has three pages
    ASSERT_EQ(listing.tracks.size(), 250u);
    EXPECT_EQ(listing.tracks[0], (Track{"250", "第1首", slow.Origin() + "/audio/1000250/1.wav"}));
    if (inOrder.empty()) {
      inOrder = listing.tracks;
    } else {
      // Both concurrency settings must give the same tracks in the same order.
      EXPECT_EQ(listing.tracks, inOrder);
    }
  }
}

TEST_F(Listing, PassedOnWithoutBeingKept) {
  ListingOptions options = Reaching(*service_);
  // Without keepTracks the result holds no tracks, yet all 250 still reach the events.
  options.keepTracks = false;
  RecordedListing events;
  const ombrik::Listing listing = List("1000250", events, options);
  EXPECT_TRUE(listing.tracks.empty());
  EXPECT_EQ(events.tracks.size(), 250u);
}

TEST_F(Listing, APauseBetweenPageRequestsAsksOneAtATime) {
  std::mutex mutex;
  std::vector<Clock::time_point> asked;
  svc::ServiceOptions watched;
  // The hook stamps each request's arrival under a mutex, because the service calls it from its
  // own threads.
  watched.onRequest = [&](const svc::RequestRecord&) {
    const std::lock_guard lock(mutex);
    asked.push_back(Clock::now());
  };
  svc::AlbumService service(watched);
  ListingOptions options = Reaching(service);
  options.pauseBetweenPages = std::chrono::milliseconds(200);
  RecordedListing events;
  const ombrik::Listing listing = List("1000250", events, options);
  EXPECT_EQ(listing.tracks.size(), 250u);
  const std::lock_guard lock(mutex);
  ASSERT_EQ(asked.size(), 4u);  // the probe and three pages
  // With a pause set, every gap between requests, the probe included, is at least the pause.
  for (std::size_t i = 1; i < asked.size(); ++i) EXPECT_GE(asked[i] - asked[i - 1], options.pauseBetweenPages) << i;
}

TEST_F(Listing, AStopEndsTheListingWhereItStands) {
  svc::ServiceOptions delayed;
  // A 30 s delay holds the probe. The stopper thread requests the stop as soon as an answer is
  // pending, so the listing must end as Cancelled before any event, even the count.
  delayed.answerDelay = std::chrono::seconds(30);
  svc::AlbumService slow(delayed);
  std::stop_source stop;
  std::jthread stopper([&] {
    while (slow.DelayedAnswers() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.request_stop();
  });
  RecordedListing events;
  const ombrik::Listing listing = ListAlbum("1000250", Reaching(slow), events, stop.get_token());
  EXPECT_EQ(listing.status, ListingStatus::Cancelled);
  EXPECT_TRUE(events.events.empty());
  slow.Stop();
}

// An error status is a failed page whatever its body says: a busy service's JSON error answer
// on page 2 is no empty page that ends the album, and the pages after it are still read.
TEST_F(Listing, AnErrorAnswerWithAJsonBodyIsAFailedPage) {
  testsupport::LoopbackServer server;
  // Page 2 at pageSize 100 gets a 503 whose JSON body claims zero tracks; every other request is
  // answered by svc::AnswerPage as the album service would answer it.
  server.server().Get(kService, [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("page") == "2" && req.get_param_value("pageSize") == "100") {
      res.status = 503;
      return res.set_content(R"({"ret":503,"data":{"totalCount":0}})", "application/json");
    }
    const svc::Answer answer = svc::AnswerPage(
        {req.get_param_value("albumId"), req.get_param_value("page"), req.get_param_value("pageSize"), "true"},
        server.BaseUrl());
    res.status = answer.status;
    res.set_content(answer.body, answer.contentType);
  });
  server.Start();
  ListingOptions options;
  // The server is reached with plain BaseUrl and no CA settings.
  options.apiOrigin = server.BaseUrl();
  RecordedListing events;
  const ombrik::Listing listing = List("1000250", events, options);
  EXPECT_EQ(events.events, (std::vector<std::string>{"count 250", "page 1: 100",
                                                     FailedEvent(2, FailureCause::HttpError), "page 3: 50"}));
  ASSERT_EQ(listing.failedPages.size(), 1u);
  // The failed page keeps the HTTP status it got.
  EXPECT_EQ(listing.failedPages[0].failure.httpStatus, 503);
  EXPECT_EQ(listing.tracks.size(), 150u);
}

TEST_F(Listing, AnUnreachableServiceFailsTheProbeAndThePage) {
  int port;
  {
    // The service lives only inside this block, which yields a port it no longer listens on once
    // the block ends.
    svc::AlbumService closed(svc::ServiceOptions{});
    port = closed.Port();
  }
  ListingOptions options;
  options.apiOrigin = "https://127.0.0.1:" + std::to_string(port);
  RecordedListing events;
  const ombrik::Listing listing = List("1000250", events, options);
  // The probe fails as page 0 and the count is unknown, yet page 1 is still tried and refused as
  // well.
  EXPECT_EQ(events.events, (std::vector<std::string>{FailedEvent(0, FailureCause::Refused), "no count ",
                                                     FailedEvent(1, FailureCause::Refused)}));
  EXPECT_TRUE(listing.tracks.empty());
}

}  // namespace
}  // namespace ombrik
