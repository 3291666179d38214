#include "download/file_fetch.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "download/committer.h"
#include "download/http_answer.h"
#include "download/part_file.h"
#include "download/part_opener.h"
#include "download/rate_limit.h"
#include "web/transfer.h"

namespace ombrik {
namespace {

constexpr long kReceiveBufferBytes = 256 * 1024;
// Jobs that may be under way beyond the transfer slots (begun ahead, or waiting for their flush
// and rename).
constexpr int kQueuedJobs = 48;
// Jobs begun ahead of a free slot, together: a file made right after a flush costs the file
// system a long search for a free inode (~0.4 ms on ext4, more while many files were deleted in
// the last minutes), one made right after another little. Bursts of 8 left a slow one every 8
// files, and that search held the folder against the renames meanwhile.
constexpr std::size_t kBeginAhead = 32;
// The most threads that flush and rename; more are started only while files wait for one. Many
// flushes at once let the file system combine them into one journal commit and the disk take
// them together: 500 small files at 8 transfers took 1.4 x curl's time with 4, 1.0 x with 16.
constexpr int kCommitters = 16;
// How long one wait for the committers lasts before the run looks around again.
constexpr auto kCommitWaitSlice = std::chrono::milliseconds(100);
// The longest the run waits while the caller holds back new jobs and one is ready: it asks again
// after at most this, since the caller lifts its hold from another thread without a wake.
constexpr auto kHoldPollSlice = std::chrono::milliseconds(50);

using Clock = std::chrono::steady_clock;

// libcurl allocates a receive buffer for each transfer and frees it at the transfer's end. With
// the allocator's defaults the freed memory went back to the system often enough (the heap's
// top trimmed, or the buffer mapped apart) that the next buffer's pages were faulted in anew:
// one run in a few took 20,000 page faults and twice the time. Buffers of this size now come from
// the heap, and the heap keeps up to 32 MiB free before it shrinks.
void KeepFreedBuffers() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 32 << 20);
  });
}

// "http" for "http://x"; empty when there is no scheme.
std::string SchemeOf(const std::string& url) {
  const std::size_t at = url.find("://");
  return at == std::string::npos ? std::string() : url.substr(0, at);
}

bool IsHttpUrl(const std::string& url) {
  std::string scheme = SchemeOf(url);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme == "http" || scheme == "https";
}

// Transfers kept from one try to the next: a new one costs libcurl's set-up of every option,
// a copy of the trusted certificates among them when they are given as text.
class SpareTransfers {
 public:
  explicit SpareTransfers(std::size_t most) : most_(most) {}

  std::unique_ptr<Transfer> Take(const NetworkSettings& network) {
    if (spare_.empty()) return std::make_unique<Transfer>(network);
    std::unique_ptr<Transfer> transfer = std::move(spare_.back());
    spare_.pop_back();
    return transfer;
  }
  // Only a transfer that has left the loop; one held back for the pace is let go.
  void Give(std::unique_ptr<Transfer> transfer) {
    if (!transfer || !transfer->handle() || transfer->paused() || spare_.size() >= most_) return;
    spare_.push_back(std::move(transfer));
  }

 private:
  const std::size_t most_;
  std::vector<std::unique_ptr<Transfer>> spare_;
};

// One job from NextJob to Finished: the part file and the tries.
struct Job {
  int id = 0;
  std::filesystem::path target;
  std::string url;  // effective, escaped for the request line
  PartFile part;
  PendingOpen open{&part, {}, {}, false};
  TrackReport report;
  RetrySchedule retry;
  PendingCommit commit{&part, {}, {}, {}};

  // The try in flight.
  std::unique_ptr<Transfer> transfer;
  curl_slist* requestHeaders = nullptr;
  AnswerHeaders answer;
  std::int64_t offset = 0;     // bytes of the part file this try continues from
  std::int64_t expected = -1;  // the file's announced length, -1 while unknown
  bool bodyStarted = false;
  int refusedStatus = 0;   // an answer we did not write (error status or unusable 206)
  bool startOver = false;  // the part cannot be continued: fetch again from byte 0
  // A whole answer's first bytes, held until they show whether it is audio at all.
  bool sniffing = false;
  std::string head;
  std::string notAudio;  // the document type the answer turned out to be
  Failure writeFailure;
  FetchEvents* events = nullptr;
  RateLimit* pace = nullptr;
  SpareTransfers* spare = nullptr;

  ~Job() { EndTry(); }

  // The transfer must have left the loop.
  void EndTry() {
    if (transfer) spare->Give(std::move(transfer));
    curl_slist_free_all(requestHeaders);
    requestHeaders = nullptr;
  }

  // Decides, at the first byte of the final answer's body (or at its end when it has none),
  // what the answer means for the part file. False refuses the body.
  bool BeginBody() {
    bodyStarted = true;
    const BodyStart start = JudgeBodyStart(answer, offset, part.key(), url);
    refusedStatus = start.refusedStatus;
    startOver = start.startOver;
    expected = start.expected;
    switch (start.action) {
      case BodyStart::Action::Refuse:
        return false;
      case BodyStart::Action::Continue:
        // The file's first bytes are the part's: they decide, with this answer's Content-Type.
        notAudio = NotAudioType(part.ReadHead(kSniffBytes), answer.contentType);
        if (!notAudio.empty()) return false;
        report.resumedFrom = offset;
        break;
      case BodyStart::Action::Whole:
        if (offset > 0) {
          if (Failure f = part.Restart(); f.failed()) {
            writeFailure = f;
            return false;
          }
          offset = 0;
        }
        part.SetKey(ResumeKey(url, answer.Validator()));
        break;
    }
    sniffing = true;
    return true;
  }

  // Decides on the bytes held so far whether the answer is audio; if it may be, they are written.
  // Only audio is saved: an expired or login-bound link often answers 200 with a page. A
  // continuation's bytes are the middle of a file, which is never text.
  bool EndSniff() {
    sniffing = false;
    notAudio = offset == 0 ? NotAudioType(head, answer.contentType) : DocumentTypeOfBytes(head);
    if (!notAudio.empty()) return false;
    if (Failure f = part.Write(head.data(), head.size()); f.failed()) {
      writeFailure = f;
      return false;
    }
    std::string().swap(head);
    return true;
  }

  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
    static_cast<Job*>(self)->answer.Take(std::string_view(data, size * count));
    return size * count;
  }

  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto* job = static_cast<Job*>(self);
    const std::size_t n = size * count;
    if (!job->bodyStarted && !job->BeginBody()) return 0;
    if (job->pace->limited() && !job->pace->Take(n, Clock::now())) {
      job->transfer->HeldBack();
      return CURL_WRITEFUNC_PAUSE;
    }
    if (job->sniffing) {
      job->head.append(data, n);
      return job->head.size() < kSniffBytes || job->EndSniff() ? n : 0;
    }
    if (Failure f = job->part.Write(data, n); f.failed()) {
      job->writeFailure = f;
      return 0;  // ends the transfer with a write error
    }
    return n;
  }

  static int OnProgress(void* self, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
    auto* job = static_cast<Job*>(self);
    if (job->bodyStarted && job->refusedStatus == 0) {
      job->events->Progress(job->id, job->offset + received, total > 0 ? job->offset + total : 0);
    }
    return 0;
  }

  // A new transfer continuing the part file where it can.
  bool StartTry(TransferLoop& loop, const FetchSettings& settings) {
    EndTry();
    answer = {};
    bodyStarted = false;
    refusedStatus = 0;
    startOver = false;
    sniffing = false;
    head.clear();
    notAudio.clear();
    writeFailure = {};
    expected = -1;
    const std::size_t newline = part.key().find('\n');
    const bool continuable =
        settings.resume && part.size() > 0 && newline != std::string::npos && part.key().compare(0, newline, url) == 0;
    if (!continuable && part.size() > 0) {
      if (Failure f = part.Restart(); f.failed()) {
        report.failure = f;
        return false;
      }
    }
    offset = continuable ? part.size() : 0;
    transfer = spare->Take(settings.network);
    CURL* easy = transfer->handle();
    if (easy == nullptr) {
      report.failure = MakeFailure(FailureCause::Other, "cannot set up a transfer");
      return false;
    }
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Job::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Job::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Job::OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    // Larger reads than the 16 KiB default, a fraction of the system calls per file; smaller
    // ones under a pace, which can then hold each transfer back closely.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, pace->ReadBytes(kReceiveBufferBytes));
    if (offset > 0) {
      // The range only if the file is still the version the part holds; otherwise the server
      // sends the whole new one.
      const std::string from = std::to_string(offset) + "-";
      curl_easy_setopt(easy, CURLOPT_RANGE, from.c_str());
      requestHeaders = curl_slist_append(nullptr, ("If-Range: " + part.key().substr(newline + 1)).c_str());
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, requestHeaders);
    } else {
      // A kept transfer may still carry the last try's range.
      curl_easy_setopt(easy, CURLOPT_RANGE, nullptr);
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    }
    ++report.tries;
    if (!loop.Add(*transfer)) {
      report.failure = MakeFailure(FailureCause::Other, "cannot start a transfer");
      return false;
    }
    return true;
  }

  enum class Next { Done, Failed, StartOver };

  // What the ended try means: the file is complete, the job failed, or it goes on.
  Next EndOfTry(CURLcode result) {
    // An answer without a body, or shorter than the bytes held to judge it, is judged at its end.
    if (!bodyStarted && result == CURLE_OK) BeginBody();
    if (sniffing && result == CURLE_OK) EndSniff();
    // The last bytes of a whole file are written by the committer with the rest of the file's
    // work, off this thread; those of a cut try go into the file now, to be continued later.
    if (result != CURLE_OK) {
      if (Failure f = part.Flush(); f.failed() && !writeFailure.failed()) writeFailure = f;
    }
    if (startOver) return Next::StartOver;
    const Failure failure = JudgeTryEnd({.notAudio = notAudio,
                                         .writeFailure = writeFailure,
                                         .refusedStatus = refusedStatus,
                                         .transferFailure = transfer->FailureOf(result),
                                         .expected = expected,
                                         .received = part.size(),
                                         .answer = &answer},
                                        std::chrono::system_clock::now());
    if (!failure.failed()) return Next::Done;
    part.Flush();  // the try failed already; a write failing too changes nothing
    report.failure = failure;
    return Next::Failed;
  }
};

// One run of FetchFiles.
class Runner {
 public:
  Runner(FetchEvents& events, const FetchSettings& settings, std::stop_token stop)
      : events_(events),
        settings_(settings),
        slots_(std::max(1, settings.jobs)),
        pace_(settings.maxBytesPerSecond),
        spareTransfers_(static_cast<std::size_t>(slots_)),
        loop_(std::move(stop)),
        hooks_(InstalledCommitHooks()),
        committer_(kCommitters, hooks_),
        opener_(committer_.wakeFd()) {}

  void Run() {
    bool more = true;
    for (;;) {
      // The commits first: taking them empties the wake descriptor that the opens write to too.
      ReportCommits();
      TakeOpened();
      if (!loop_.stopRequested()) {
        more = BeginAhead(more);
        StartReady();
      }
      EndGroup();
      if (loop_.stopRequested()) {
        while (!jobs_.empty()) CancelJob(*jobs_.front());
        opener_.WaitForAll();
        TakeOpened();
        while (!ready_.empty()) CancelJob(*ready_.front());
        break;
      }
      if (jobs_.empty()) {
        if (!more && ready_.empty() && opening_.empty() && committing_.empty()) break;
        if (!opening_.empty() && ready_.empty()) {
          opener_.WaitForDone(kCommitWaitSlice);  // the next part files are being made
        } else {
          // The files waiting for their renames hold back the next job, or the caller does.
          WaitForCommits(holding_ ? kHoldPollSlice : kCommitWaitSlice);
        }
        continue;
      }

      std::optional<Clock::time_point> wakeUp;
      if (holding_) wakeUp = Clock::now() + kHoldPollSlice;
      for (const auto& job : jobs_) {
        wakeUp = job->retry.Earliest(wakeUp);
        if (job->transfer && job->transfer->paused() && (!wakeUp || pace_.NextRoom() < *wakeUp)) {
          wakeUp = pace_.NextRoom();
        }
      }
      for (const TransferLoop::Done& done : loop_.Run(wakeUp, committer_.wakeFd())) {
        if (Job* job = JobOf(done.transfer)) Ended(*job, done.result);
      }
      ResumeHeldBack();
      const auto now = Clock::now();
      for (std::size_t i = 0; i < jobs_.size();) {
        Job& job = *jobs_[i];
        ++i;
        if (!loop_.stopRequested() && job.retry.TakeDue(now) && !job.StartTry(loop_, settings_)) {
          Finish(job);
          --i;
        }
      }
    }
    // Files already handed over are complete and verified: they are renamed and reported, even
    // after a stop request.
    while (!committing_.empty()) WaitForCommits(kCommitWaitSlice);
    EndGroup();
  }

 private:
  void CancelJob(Job& job) {
    job.report.failure = MakeFailure(FailureCause::Cancelled);
    Finish(job);
  }

  int UnderWay() const { return static_cast<int>(opening_.size() + ready_.size() + jobs_.size() + committing_.size()); }

  // Begins jobs ahead of their slots, several together, within the bound of jobs under way: the
  // next burst of part files is made while the slots take the last ones ready. False once
  // NextJob has no more.
  bool BeginAhead(bool more) {
    if (!more || !opening_.empty() || static_cast<int>(ready_.size()) > slots_) return more;
    while (UnderWay() < slots_ + kQueuedJobs && opening_.size() < kBeginAhead) {
      std::optional<FetchJob> next = events_.NextJob();
      if (!next) return false;
      Begin(nextId_++, std::move(*next));
    }
    return true;
  }

  // Begun jobs take the free slots, in the order they were handed out, unless the caller holds
  // them back.
  void StartReady() {
    holding_ = false;
    while (static_cast<int>(jobs_.size()) < slots_ && !ready_.empty()) {
      if (events_.HoldNewJobs()) {
        holding_ = true;
        return;
      }
      jobs_.push_back(std::move(ready_.front()));
      ready_.pop_front();
      Job& job = *jobs_.back();
      events_.Started(job.id, job.target);
      if (!job.StartTry(loop_, settings_)) Finish(job);
    }
  }

  // With one slot the caller hears of the jobs in the order it handed them out, as when each
  // ran alone: a failed transfer waits for the file before it to be flushed and reported.
  void Report(int id, const TrackReport& report) {
    if (slots_ > 1) {
      events_.Finished(id, report);
      finishedSinceGroupEnd_ = true;
      return;
    }
    held_.emplace(id, report);
    for (auto it = held_.begin(); it != held_.end() && it->first == nextReported_; it = held_.erase(it)) {
      events_.Finished(it->first, it->second);
      finishedSinceGroupEnd_ = true;
      ++nextReported_;
    }
  }

  void EndGroup() {
    if (!finishedSinceGroupEnd_) return;
    finishedSinceGroupEnd_ = false;
    events_.FinishedGroupEnd();
  }

  // Transfers held back for the pace go on once it has room again.
  void ResumeHeldBack() {
    for (const auto& job : jobs_) {
      if (job->transfer && job->transfer->paused() && pace_.NextRoom() <= Clock::now()) job->transfer->Resume();
    }
  }

  Job* JobOf(const Transfer* transfer) {
    for (const auto& job : jobs_) {
      if (job->transfer.get() == transfer) return job.get();
    }
    return nullptr;
  }

  void Begin(int id, FetchJob fetch) {
    auto job = std::make_unique<Job>();
    job->id = id;
    job->events = &events_;
    job->pace = &pace_;
    job->spare = &spareTransfers_;
    job->commit.tags = std::move(fetch.tags);
    const std::string effectiveUrl = fetch.url.find("://") == std::string::npos ? "http://" + fetch.url : fetch.url;
    const Target target = ChooseTarget(fetch.path, fetch.mode, busy_);
    job->report.path = target.path;
    if (target.action == Target::Keep) {
      job->report.outcome = TrackOutcome::Kept;
      struct stat st;
      if (::stat(target.path.c_str(), &st) == 0) job->report.bytes = st.st_size;
      Report(id, job->report);
      return;
    }
    if (target.action == Target::Fail) {
      job->report.failure = target.failure;
      Report(id, job->report);
      return;
    }
    // Only the web's own schemes: a play address must never make us read a local file.
    if (!IsHttpUrl(effectiveUrl)) {
      job->report.failure = MakeFailure(FailureCause::SchemeRefused, SchemeOf(effectiveUrl));
      Report(id, job->report);
      return;
    }
    job->target = target.path;
    job->url = EscapeForRequestLine(effectiveUrl);
    // The name is this job's until its rename has ended, so no other job of the run picks it.
    busy_.insert(job->target);
    job->open.target = job->target;
    committer_.NoteFolder(target.path.parent_path());
    opener_.Hand(job->open);
    opening_.push_back(std::move(job));
  }

  // Jobs whose part files are open wait for a slot, in the order they were handed out; a job
  // whose part file could not be made has ended.
  void TakeOpened() {
    for (PendingOpen* open : opener_.TakeDone()) open->ended = true;
    while (!opening_.empty() && opening_.front()->open.ended) {
      std::unique_ptr<Job> job = std::move(opening_.front());
      opening_.pop_front();
      if (job->open.failure.failed()) {
        job->report.failure = job->open.failure;
        busy_.erase(job->target);
        Report(job->id, job->report);
      } else {
        ready_.push_back(std::move(job));
      }
    }
  }

  void Ended(Job& job, CURLcode result) {
    switch (job.EndOfTry(result)) {
      case Job::Next::Done:
        job.EndTry();
        if (loop_.stopRequested()) {
          // No new rename after a stop request: the part file stays for the next run.
          job.report.failure = MakeFailure(FailureCause::Cancelled);
          Finish(job);
          return;
        }
        HandOver(job);
        return;
      case Job::Next::StartOver:
        // Not a failure of the server: the part was of another version. Once more from zero.
        if (Failure f = job.part.Restart(); f.failed()) {
          job.report.failure = f;
          Finish(job);
        } else if (!job.StartTry(loop_, settings_)) {
          Finish(job);
        }
        return;
      case Job::Next::Failed:
        break;
    }
    job.EndTry();
    if (job.report.failure.cause == FailureCause::Cancelled) {
      Finish(job);
      return;
    }
    const auto pause = job.retry.AfterFailure(settings_.retry, job.report.failure);
    if (!pause) {
      Finish(job);
      return;
    }
    events_.Waiting(job.id, job.retry.failedTries(), *pause, job.report.failure);
  }

  // Takes the job out of the transfer slots and gives it to the committers.
  void HandOver(Job& job) {
    const auto it = std::find_if(jobs_.begin(), jobs_.end(), [&job](const auto& j) { return j.get() == &job; });
    committing_.push_back(std::move(*it));
    jobs_.erase(it);
    committer_.Hand(job.commit);
  }

  // Reports the jobs whose commits have ended, in the order they were handed over: several
  // threads flush and rename, and a later file may be done first, but the caller hears of the
  // files of one slot in their order.
  void ReportCommits() {
    for (PendingCommit* commit : committer_.TakeDone()) commit->ended = true;
    while (!committing_.empty() && committing_.front()->commit.ended) {
      std::unique_ptr<Job> job = std::move(committing_.front());
      committing_.pop_front();
      const PendingCommit& commit = job->commit;
      if (commit.failure.failed()) {
        job->report.failure = commit.failure;
      } else {
        job->report.outcome = TrackOutcome::Fetched;
        job->report.bytes = job->part.size();
        job->report.failure = {};
        job->report.tagged = commit.tagged;
      }
      // Once tags have gone in, the part is no longer the start of the server's file: continuing
      // it after a failed rename would splice two versions.
      job->part.Close(/*keepForResume=*/!commit.tagged.has_value());
      busy_.erase(job->target);
      Report(job->id, job->report);
    }
  }

  // Waits a while for a commit to end, and reports what ended.
  void WaitForCommits(std::chrono::milliseconds most) {
    committer_.WaitForDone(most);
    ReportCommits();
    EndGroup();
  }

  // Reports the job and forgets it; a failed job keeps a part file that can be continued.
  void Finish(Job& job) {
    // A stop request can end a job whose transfer still runs: the loop must let go of it first.
    if (job.transfer) loop_.Remove(*job.transfer);
    job.EndTry();
    // What is no audio is not kept, not even to be continued.
    const FailureCause cause = job.report.failure.cause;
    job.part.Close(/*keepForResume=*/cause != FailureCause::NotAudio && cause != FailureCause::EmptyAnswer);
    busy_.erase(job.target);
    std::unique_ptr<Job> owned;
    const auto mine = [&job](const auto& j) { return j.get() == &job; };
    if (const auto it = std::find_if(jobs_.begin(), jobs_.end(), mine); it != jobs_.end()) {
      owned = std::move(*it);
      jobs_.erase(it);
    } else if (const auto at = std::find_if(ready_.begin(), ready_.end(), mine); at != ready_.end()) {
      owned = std::move(*at);
      ready_.erase(at);
    }
    Report(job.id, job.report);
  }

  FetchEvents& events_;
  const FetchSettings& settings_;
  const int slots_;
  RateLimit pace_;
  SpareTransfers spareTransfers_;  // outlives the jobs, whose transfers go back into it
  // Before the loop, so that the loop lets go of the transfers before they are freed.
  std::vector<std::unique_ptr<Job>> jobs_;
  TransferLoop loop_;
  std::deque<std::unique_ptr<Job>> opening_;  // begun, their part files being made
  std::deque<std::unique_ptr<Job>> ready_;    // part files open, waiting for a transfer slot
  // Jobs handed to the committers; their threads end (in ~Committer) before these are freed.
  std::deque<std::unique_ptr<Job>> committing_;
  const CommitHooks hooks_;
  Committer committer_;
  // Its thread ends (in ~PartOpener) before the jobs in opening_ are freed.
  PartOpener opener_;
  std::set<std::filesystem::path> busy_;  // targets of the jobs in ready_, jobs_ and committing_
  int nextId_ = 0;
  bool finishedSinceGroupEnd_ = false;
  bool holding_ = false;             // the caller held back a ready job at the last look
  std::map<int, TrackReport> held_;  // one slot: reports waiting for an earlier job's
  int nextReported_ = 0;
};

}  // namespace

void FetchFiles(FetchEvents& events, const FetchSettings& settings, std::stop_token stop) {
  KeepFreedBuffers();
  Runner(events, settings, std::move(stop)).Run();
}

TrackReport FetchFile(const std::string& url, const std::filesystem::path& path, ExistingFileMode mode,
                      const FetchSettings& settings, const FetchProgress& progress, std::stop_token stop) {
  struct One : FetchEvents {
    std::optional<FetchJob> job;
    const FetchProgress* progress;
    TrackReport report;
    std::optional<FetchJob> NextJob() override { return std::exchange(job, std::nullopt); }
    void Progress(int, std::int64_t received, std::int64_t total) override {
      if (*progress) (*progress)(received, total);
    }
    void Finished(int, const TrackReport& r) override { report = r; }
  } one;
  one.job = FetchJob{url, path, mode, std::nullopt};
  one.progress = &progress;
  one.report.path = path;
  // What stands when a stop came before the file was begun: no Finished tells otherwise.
  one.report.failure = MakeFailure(FailureCause::Cancelled);
  FetchSettings single = settings;
  single.jobs = 1;
  FetchFiles(one, single, std::move(stop));
  return one.report;
}

}  // namespace ombrik
