#include "catalogue/extraction.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "catalogue/album_link.h"
#include "catalogue/track_arrays.h"
#include "json/json_document.h"
#include "text/codepage.h"
#include "text/text_ops.h"
#include "web/network_wait.h"
#include "web/transfer.h"
#include "web/web_request.h"

namespace ombrik {
namespace {

// The service's answers are percent-decoded before parsing, which breaks a page whose string
// values hold a '%' escape or '+' that the JSON needs as it stands (a title with "%22", say).
// Such a page is read undecoded rather than lost.
bool ParseAnswer(JsonDocument& doc, Text body) {
  // A byte order mark is no part of the JSON; left in, it would become '?' and spoil the page.
  if (TextStartsWith(body, "\xEF\xBB\xBF")) body = TextMid(body, 4, TextLength(body));
  // The decoded answer read as UTF-8 and converted, as UrlDecode(body, true) gives it; parsed
  // from its UTF-8 form, which is all the parser reads.
  const Text bytes = UrlDecode(body, false);
  if (doc.ParseUtf8(Utf8ThroughCp936(bytes.view()))) return true;
  const Text decoded = TextFromUtf8(bytes.view());
  const Text plain = Utf8ToAnsi(TextToBytes(body));
  return plain != decoded && doc.Parse(plain);
}

// However many tracks an answer claims, the run asks for no more pages than this (100,000
// tracks, ten times the largest albums), so a hostile count cannot keep it busy for ever.
constexpr int kMaxPages = 1000;

// Why a page gave nothing: its request failed, or what came back was no JSON.
Failure WhyUnread(const PageText& page) {
  return page.failure.failed() ? page.failure : MakeFailure(FailureCause::Other, "the answer is not JSON");
}

}  // namespace

Text HttpGetText(const Text& url) { return BytesToText(WebRequest(url)); }

namespace {

// The album's pages, fetched ahead of the one being read: up to `atOnce` requests in flight on
// one loop, each retried by the policy on its own; answers are taken in page order. Requests
// still in flight when it goes are cancelled and their answers never read.
//
// Pages are asked for ahead only once an answer has kept the run waiting: where the service
// answers at once, one connection keeps up and every further one would cost a handshake.
class PagesAhead {
 public:
  PagesAhead(const ExtractionOptions& options, const Text& albumId, int pageCount)
      : options_(options),
        albumId_(albumId),
        pageCount_(pageCount),
        atOnce_(std::max(1, options.pagesAtOnce)),
        ahead_(atOnce_ == 1) {}

  PageText Take(int page) {
    StartUpTo(ahead_ ? page + atOnce_ - 1 : page);
    Page& wanted = *pages_.at(page);
    const auto asked = std::chrono::steady_clock::now();
    while (!wanted.done) {
      std::optional<std::chrono::steady_clock::time_point> wakeUp;
      if (!ahead_) wakeUp = asked + kAheadAfter;
      Drive(wakeUp);
      if (!ahead_ && !wanted.done && std::chrono::steady_clock::now() - asked >= kAheadAfter) {
        ahead_ = true;
        StartUpTo(page + atOnce_ - 1);
      }
    }
    PageText text = std::move(wanted.text);
    pages_.erase(page);
    if (!ahead_) {
      // The next request goes out on the connection just freed while the caller reads this page.
      StartUpTo(page + 1);
      Drive(std::chrono::steady_clock::now());
    }
    return text;
  }

 private:
  struct Page {
    Text url;
    WebRequestParams params;
    std::unique_ptr<WebExchange> exchange;
    int failedTries = 0;
    std::optional<std::chrono::steady_clock::time_point> retryAt;
    bool done = false;
    PageText text;
  };

  // Runs the transfers until one ends or the deadline (or the first retry due) has passed, and
  // starts the retries that are due.
  void Drive(std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (const auto& [number, p] : pages_) {
      if (p->retryAt && (!deadline || *p->retryAt < *deadline)) deadline = p->retryAt;
    }
    for (const TransferLoop::Done& done : loop_.Run(deadline)) {
      for (auto& [number, p] : pages_) {
        if (p->exchange && p->exchange->transfer() == done.transfer) Ended(*p, done.result);
      }
    }
    const auto now = std::chrono::steady_clock::now();
    for (auto& [number, p] : pages_) {
      if (p->retryAt && *p->retryAt <= now) Start(*p);
    }
  }

  static constexpr auto kAheadAfter = std::chrono::milliseconds(10);

  void StartUpTo(int last) {
    for (; nextToStart_ <= std::min(last, pageCount_); ++nextToStart_) {
      auto& slot = pages_[nextToStart_];
      slot = std::make_unique<Page>();
      slot->url = TrackPageUrl(albumId_, nextToStart_, options_.apiOrigin);
      Start(*slot);
    }
  }

  void Start(Page& page) {
    page.retryAt.reset();
    page.params = WebRequestParams{};
    page.params.network = options_.network;
    page.exchange = std::make_unique<WebExchange>(page.url, page.params);
    Transfer* transfer = page.exchange->transfer();
    if (transfer == nullptr || NetworkCancelRequested() || !loop_.Add(*transfer)) {
      Ended(page, NetworkCancelRequested() ? CURLE_ABORTED_BY_CALLBACK : CURLE_FAILED_INIT);
    }
  }

  void Ended(Page& page, CURLcode result) {
    const Text body = BytesToText(page.exchange->Finish(result));
    page.exchange.reset();
    Failure failure = page.params.failure;
    if (failure.failed() && !NetworkCancelRequested()) {
      if (const auto pause = RetryPause(options_.retry, ++page.failedTries, failure)) {
        page.retryAt = std::chrono::steady_clock::now() + *pause;
        return;
      }
    }
    page.done = true;
    page.text = {body, failure};
  }

  const ExtractionOptions& options_;
  const Text albumId_;
  const int pageCount_;
  const int atOnce_;
  int nextToStart_ = 1;
  // Pages are asked for ahead: an answer has kept the run waiting, or one at a time is all
  // there is (which asks for each page only when it is taken).
  bool ahead_;
  // Before the loop, so that the loop lets go of the transfers before they are freed.
  std::map<int, std::unique_ptr<Page>> pages_;
  TransferLoop loop_;
};

// What one page gave, read as the run reads it: whether it parsed, whether it ends the album,
// and the title and play address of each track planned on it.
struct PageRows {
  PageText answer;  // kept when it did not parse, to say why
  bool parsed = false;
  bool albumEnded = false;
  std::vector<Text> titles;
  std::vector<Text> playPaths;
};

PageRows ReadPage(JsonDocument& doc, int page, const PagePlan& plan, PageText answer) {
  PageRows rows;
  if (!ParseAnswer(doc, answer.text)) {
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
  std::vector<Text> texts = doc.GetItemTexts("data.trackDetailInfos", items, kMembers);
  rows.titles.reserve(texts.size() / 2);
  rows.playPaths.reserve(texts.size() / 2);
  for (std::size_t k = 0; k + 1 < texts.size(); k += 2) {
    rows.titles.push_back(std::move(texts[k]));
    rows.playPaths.push_back(std::move(texts[k + 1]));
  }
  return rows;
}

// Reads pages on a thread of its own, one at a time and in the order given, while the caller
// fetches the next page and fills the list with the last one: reading is most of a listing's
// processor time, and on two cores the two overlap.
class PageReader {
 public:
  explicit PageReader(const PagePlan& plan) : plan_(plan), thread_([this] { Work(); }) {}

  ~PageReader() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  void Submit(int page, PageText answer) {
    {
      const std::lock_guard lock(mutex_);
      jobs_.push_back({page, std::move(answer)});
    }
    changed_.notify_all();
  }

  // The rows of the oldest page submitted and not yet taken; the window keeps painting while
  // they are read.
  PageRows Take() {
    std::unique_lock lock(mutex_);
    while (!changed_.wait_for(lock, std::chrono::milliseconds(40), [this] { return !done_.empty(); })) {
      lock.unlock();
      CallNetworkWaitHook();
      lock.lock();
    }
    PageRows rows = std::move(done_.front());
    done_.pop_front();
    return rows;
  }

 private:
  struct Job {
    int page;
    PageText answer;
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
      PageRows rows = ReadPage(doc, job.page, plan_, std::move(job.answer));
      lock.lock();
      done_.push_back(std::move(rows));
      changed_.notify_all();
    }
  }

  const PagePlan plan_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  std::deque<PageRows> done_;
  bool stop_ = false;
  std::thread thread_;  // last: it starts once the rest is ready
};

}  // namespace

PageText FetchPageText(const Text& url, const RetryPolicy& retry, const NetworkSettings& network) {
  for (int failedTries = 0;;) {
    WebRequestParams params;
    params.network = network;
    PageText page{BytesToText(WebRequest(url, params)), params.failure};
    if (!page.failure.failed()) return page;
    const auto pause = RetryPause(retry, ++failedTries, page.failure);
    if (!pause || !PauseWithHook(*pause)) return page;
  }
}

void OnExtractTrackList(WindowOperations& window, const ExtractionOptions& options) {
  JsonDocument doc;
  TrackTitles.Clear();
  TrackPlayPaths.Clear();
  window.DeleteAllRows();

  const AlbumId album = AlbumIdFromLink(window.EditText(Control::编辑框_URL));
  if (album.pieceCount < 1) {
    window.ShowMessage("专辑链接为空 或 专辑未找到！"_t, "错误"_t, MessageIcon::Error);
    return;
  }

  // The probe asks for two tracks only to learn the album's track count.
  const PageText probe = FetchPageText(FirstPageUrl(album.id, options.apiOrigin), options.retry, options.network);
  if (!ParseAnswer(doc, probe.text)) window.PageFailed(0, WhyUnread(probe));
  const Text totalText = doc.GetText("data.totalCount");
  window.SetListCaption(ConcatText("音频列表（共"_t, totalText, "个）:"_t));
  const double total = TextToNumber(totalText);
  const PagePlan plan = PlanPages(total);

  const int pageCount = std::min(plan.pageCount, kMaxPages);
  ListingSummary summary{.totalKnown = !totalText.empty(), .total = totalText};
  // Fills the list with a page's rows, in page order; false once the album has ended.
  const auto fill = [&](int page, PageRows rows) {
    if (!rows.parsed) {
      window.PageFailed(page, WhyUnread(rows.answer));
      ++summary.failedPages;
      window.ShowMessage("网页Json数据格式不正确！"_t, "信息"_t, MessageIcon::Error);
      return true;
    }
    if (rows.albumEnded) return false;
    for (std::size_t k = 0; k < rows.titles.size(); ++k) {
      TrackTitles.Append(std::move(rows.titles[k]));
      TrackPlayPaths.Append(std::move(rows.playPaths[k]));
      const int row = window.InsertRow(TrackRowNumber(total, page, static_cast<int>(k) + 1));
      window.SetCell(row, 1, TrackTitles.At(row + 1));
      window.SetCell(row, 2, TrackPlayPaths.At(row + 1));
    }
    return true;
  };
  // Room for every planned row at once (the count is capped with the pages).
  const double planned = std::min(total, pageCount * 100.0);
  if (planned >= 1) {
    TrackTitles.Reserve(static_cast<int>(planned));
    TrackPlayPaths.Reserve(static_cast<int>(planned));
  }
  PagesAhead pages(options, album.id, pageCount);
  if (options.pagesAtOnce <= 1 || pageCount < 2) {
    for (int page = 1; page <= pageCount; ++page) {
      if (!fill(page, ReadPage(doc, page, plan, pages.Take(page)))) break;
    }
  } else {
    // Page k is read while page k + 1 is fetched and page k - 1 fills the list. An album that
    // ends at page k has had page k + 1 fetched already; its answer is never used.
    PageReader reader(plan);
    bool ended = false;
    for (int page = 1; page <= pageCount && !ended; ++page) {
      reader.Submit(page, pages.Take(page));
      if (page > 1) ended = !fill(page - 1, reader.Take());
    }
    if (!ended) fill(pageCount, reader.Take());
  }
  summary.rows = TrackTitles.Size();
  window.ListingDone(summary);
}

}  // namespace ombrik
