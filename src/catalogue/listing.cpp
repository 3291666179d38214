#include "catalogue/listing.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "catalogue/album_link.h"
#include "json/json_document.h"
#include "text/numbers.h"
#include "text/percent_decode.h"
#include "web/page_request.h"
#include "web/transfer.h"

namespace ombrik {
namespace {

using Clock = std::chrono::steady_clock;

// However many tracks an answer claims, the listing asks for no more pages than this (100,000
// tracks, ten times the largest albums), so a hostile count cannot keep it busy for ever.
constexpr int kMaxPages = 1000;

// Nothing after a zero byte is JSON.
void CutAtZero(std::string& bytes) { bytes.resize(std::min(bytes.size(), bytes.find('\0'))); }

// The service's answers are percent-decoded before parsing, which breaks a page whose string
// values hold a '%' escape or '+' that the JSON needs as it stands (a title with "%22", say).
// Such a page is read undecoded rather than lost.
bool ParseAnswer(JsonDocument& doc, std::string_view body) {
  // A byte order mark is no part of the JSON.
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  std::string decoded = PercentDecode(body);
  CutAtZero(decoded);
  const bool changed = decoded != body;
  if (doc.ParseUtf8(std::move(decoded))) return true;
  return changed && doc.ParseUtf8(std::string(body));
}

// Why a page gave nothing: its request failed, or what came back was no JSON.
Failure WhyUnread(const PageAnswer& page) {
  return page.failure.failed() ? page.failure : MakeFailure(FailureCause::Other, "the answer is not JSON");
}

// Pages asked for one at a time, each a while after the last one's answer.
bool Paced(const ListingOptions& options) { return options.pauseBetweenPages > std::chrono::milliseconds(0); }

// The album's pages, fetched ahead of the one being read: up to `atOnce` requests in flight on
// one loop, each retried by the policy on its own; answers are taken in page order. Page 0 is the
// probe; the later pages are known once SetLastPage has been told how many there are. Requests
// still in flight when it goes are cancelled and their answers never read.
//
// Pages are asked for ahead only once an answer has kept the listing waiting: where the service
// answers at once, one connection keeps up and every further one would cost a handshake.
class PagesAhead {
 public:
  PagesAhead(const ListingOptions& options, std::string albumId, std::stop_token stop)
      : options_(options),
        albumId_(std::move(albumId)),
        atOnce_(Paced(options) ? 1 : std::max(1, options.pagesAtOnce)),
        ahead_(atOnce_ == 1),
        loop_(std::move(stop)) {}

  void SetLastPage(int last) { lastPage_ = last; }

  PageAnswer Take(int page) {
    if (Paced(options_) && page > 0) {
      const auto due = lastTaken_ + options_.pauseBetweenPages;
      while (Clock::now() < due && !loop_.stopRequested()) loop_.Run(due);
    }
    StartUpTo(ahead_ ? page + atOnce_ - 1 : page);
    Page& wanted = *pages_.at(page);
    const auto asked = Clock::now();
    while (!wanted.done) {
      if (loop_.stopRequested()) return {{}, MakeFailure(FailureCause::Cancelled)};
      std::optional<Clock::time_point> wakeUp;
      if (!ahead_) wakeUp = asked + kAheadAfter;
      Drive(wakeUp);
      if (!ahead_ && !wanted.done && Clock::now() - asked >= kAheadAfter) {
        ahead_ = true;
        StartUpTo(page + atOnce_ - 1);
      }
    }
    PageAnswer answer = std::move(wanted.answer);
    pages_.erase(page);
    lastTaken_ = Clock::now();
    if (!ahead_) {
      // The next request goes out on the connection just freed while the caller reads this page.
      StartUpTo(page + 1);
      Drive(Clock::now());
    }
    return answer;
  }

 private:
  struct Page {
    std::string url;
    std::unique_ptr<PageRequest> request;
    RetrySchedule retry;
    bool done = false;
    PageAnswer answer;
  };

  static constexpr auto kAheadAfter = std::chrono::milliseconds(10);

  // Runs the transfers until one ends or the deadline (or the first retry due) has passed, and
  // starts the retries that are due.
  void Drive(std::optional<Clock::time_point> deadline) {
    for (const auto& [number, p] : pages_) deadline = p->retry.Earliest(deadline);
    for (const TransferLoop::Done& done : loop_.Run(deadline)) {
      for (auto& [number, p] : pages_) {
        if (p->request && p->request->transfer() == done.transfer) Ended(*p, done.result);
      }
    }
    const auto now = Clock::now();
    for (auto& [number, p] : pages_) {
      if (p->retry.TakeDue(now)) Start(*p);
    }
  }

  void StartUpTo(int last) {
    for (; nextToStart_ <= std::min(last, lastPage_); ++nextToStart_) {
      auto& slot = pages_[nextToStart_];
      slot = std::make_unique<Page>();
      slot->url = nextToStart_ == 0 ? FirstPageUrl(albumId_, options_.apiOrigin)
                                    : TrackPageUrl(albumId_, nextToStart_, options_.apiOrigin);
      Start(*slot);
    }
  }

  void Start(Page& page) {
    page.request = std::make_unique<PageRequest>(page.url, options_.network);
    Transfer* transfer = page.request->transfer();
    if (transfer == nullptr || loop_.stopRequested() || !loop_.Add(*transfer)) {
      Ended(page, loop_.stopRequested() ? CURLE_ABORTED_BY_CALLBACK : CURLE_FAILED_INIT);
    }
  }

  void Ended(Page& page, CURLcode result) {
    PageAnswer answer = page.request->Finish(result);
    page.request.reset();
    if (answer.failure.failed() && !loop_.stopRequested() && page.retry.AfterFailure(options_.retry, answer.failure)) {
      return;
    }
    CutAtZero(answer.body);
    page.done = true;
    page.answer = std::move(answer);
  }

  const ListingOptions& options_;
  const std::string albumId_;
  const int atOnce_;
  Clock::time_point lastTaken_;
  int lastPage_ = 0;
  int nextToStart_ = 0;
  // Pages are asked for ahead: an answer has kept the listing waiting, or one at a time is all
  // there is (which asks for each page only when it is taken).
  bool ahead_;
  // Before the loop, so that the loop lets go of the transfers before they are freed.
  std::map<int, std::unique_ptr<Page>> pages_;
  TransferLoop loop_;
};

// What one page gave, read as the listing reads it: whether it parsed, whether it ends the
// album, and the tracks planned on it.
struct PageRows {
  PageAnswer answer;  // kept when it did not parse, to say why
  bool parsed = false;
  bool albumEnded = false;
  std::vector<Track> tracks;
};

PageRows ReadPage(JsonDocument& doc, int page, double total, const PagePlan& plan, PageAnswer answer) {
  PageRows rows;
  if (!ParseAnswer(doc, answer.body)) {
    rows.answer = std::move(answer);
    return rows;
  }
  rows.parsed = true;
  // A page after the first without a single track entry is the service's end of the album,
  // whatever the count said: paging on would only add empty rows.
  if (page > 1 && doc.Count("data.trackDetailInfos") == 0) {
    rows.albumEnded = true;
    return rows;
  }
  // Track k's title and play address are at data.trackDetailInfos[k - 1].trackInfo.title and
  // .playPath, read for the whole page at once.
  const int items = ItemsOnPage(page, plan);
  static const std::vector<Text> kMembers = {Text("trackInfo.title"), Text("trackInfo.playPath")};
  std::vector<std::string> texts = doc.GetItemUtf8Texts("data.trackDetailInfos", items, kMembers);
  rows.tracks.reserve(texts.size() / 2);
  for (std::size_t k = 0; k + 1 < texts.size(); k += 2) {
    rows.tracks.push_back(
        {TrackNumber(total, page, static_cast<int>(k / 2) + 1), std::move(texts[k]), std::move(texts[k + 1])});
  }
  return rows;
}

// Reads pages on a thread of its own, one at a time and in the order given, while the caller
// fetches the next page and passes the last one on: reading is most of a listing's processor
// time, and on two cores the two overlap.
class PageReader {
 public:
  PageReader(double total, const PagePlan& plan) : total_(total), plan_(plan), thread_([this] { Work(); }) {}

  ~PageReader() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  void Submit(int page, PageAnswer answer) {
    {
      const std::lock_guard lock(mutex_);
      jobs_.push_back({page, std::move(answer)});
    }
    changed_.notify_all();
  }

  // The rows of the oldest page submitted and not yet taken.
  PageRows Take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !done_.empty(); });
    PageRows rows = std::move(done_.front());
    done_.pop_front();
    return rows;
  }

 private:
  struct Job {
    int page;
    PageAnswer answer;
  };

  void Work() {
    JsonDocument doc;
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      PageRows rows = ReadPage(doc, job.page, total_, plan_, std::move(job.answer));
      lock.lock();
      done_.push_back(std::move(rows));
      changed_.notify_all();
    }
  }

  const double total_;
  const PagePlan plan_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  std::deque<PageRows> done_;
  bool stop_ = false;
  std::thread thread_;  // last: it starts once the rest is ready
};

bool Cancelled(const PageAnswer& answer) { return answer.failure.cause == FailureCause::Cancelled; }

}  // namespace

Listing ListAlbum(std::string_view link, const ListingOptions& options, ListingEvents& events, std::stop_token stop) {
  Listing listing;
  std::optional<std::string> albumId = AlbumIdFromLink(link);
  if (!albumId) {
    listing.status = ListingStatus::NoAlbumId;
    return listing;
  }
  listing.albumId = std::move(*albumId);
  const auto fail = [&](int page, const Failure& why) {
    listing.failedPages.push_back({page, why});
    events.PageFailed(page, why);
  };
  const auto cancelled = [&] {
    listing.status = ListingStatus::Cancelled;
    return std::move(listing);
  };

  // The probe asks for two tracks only to learn the album's track count.
  PagesAhead pages(options, listing.albumId, stop);
  JsonDocument doc;
  const PageAnswer probe = pages.Take(0);
  if (Cancelled(probe)) return cancelled();
  if (!ParseAnswer(doc, probe.body)) fail(0, WhyUnread(probe));
  listing.count = doc.GetUtf8("data.totalCount");
  listing.countKnown = !listing.count.empty();
  events.CountRead(listing.countKnown, listing.count);
  const double total = NumberFromUtf8(listing.count);
  const PagePlan plan = PlanPages(total);
  const int pageCount = std::min(plan.pageCount, kMaxPages);
  pages.SetLastPage(pageCount);
  if (options.keepTracks) {
    // Room for every planned track at once (the count is capped with the pages).
    const double planned = std::min(total, pageCount * 100.0);
    if (planned >= 1) listing.tracks.reserve(static_cast<std::size_t>(planned));
  }

  // Passes a page's tracks on, in page order; false once the album has ended.
  const auto pass = [&](int page, PageRows rows) {
    if (!rows.parsed) {
      fail(page, WhyUnread(rows.answer));
      return true;
    }
    if (rows.albumEnded) return false;
    events.PageRead(page, rows.tracks);
    listing.tracksRead += static_cast<int>(rows.tracks.size());
    if (options.keepTracks) {
      std::move(rows.tracks.begin(), rows.tracks.end(), std::back_inserter(listing.tracks));
    }
    return true;
  };
  if (options.pagesAtOnce <= 1 || Paced(options) || pageCount < 2) {
    for (int page = 1; page <= pageCount; ++page) {
      PageAnswer answer = pages.Take(page);
      if (Cancelled(answer)) return cancelled();
      if (!pass(page, ReadPage(doc, page, total, plan, std::move(answer)))) break;
    }
  } else {
    // Page k is read while page k + 1 is fetched and page k - 1 is passed on. An album that
    // ends at page k has had page k + 1 fetched already; its answer is never used.
    PageReader reader(total, plan);
    bool ended = false;
    for (int page = 1; page <= pageCount && !ended; ++page) {
      PageAnswer answer = pages.Take(page);
      if (Cancelled(answer)) return cancelled();
      reader.Submit(page, std::move(answer));
      if (page > 1) ended = !pass(page - 1, reader.Take());
    }
    if (!ended) pass(pageCount, reader.Take());
  }
  return listing;
}

bool PagesFailed(const Listing& listing) {
  return std::any_of(listing.failedPages.begin(), listing.failedPages.end(),
                     [](const PageFailure& f) { return f.page > 0; });
}

bool GaveNoList(const Listing& listing) {
  return listing.status == ListingStatus::Listed &&
         (!listing.countKnown || (listing.tracksRead == 0 && PagesFailed(listing)));
}

std::optional<Failure> NoListFailure(const Listing& listing) {
  if (listing.status == ListingStatus::NoAlbumId)
    return MakeFailure(FailureCause::BadAddress, "the link names no album");
  if (!GaveNoList(listing)) return std::nullopt;
  // The probe's own failure, or, when every page failed, the first of them.
  if (!listing.failedPages.empty()) return listing.failedPages.front().failure;
  return MakeFailure(FailureCause::Other, "the service's answer has no track count");
}

const PageFailure* FirstFailedPage(const Listing& listing) {
  for (const PageFailure& page : listing.failedPages) {
    if (page.page > 0) return &page;
  }
  return nullptr;
}

}  // namespace ombrik
