#include "download/runner.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "platform/file_system.h"
#include "text/ascii.h"

namespace ombrik {
namespace {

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

// "http" for "http://x"; empty when there is no scheme.
std::string SchemeOf(const std::string& url) {
  const std::size_t at = url.find("://");
  return at == std::string::npos ? std::string() : url.substr(0, at);
}

bool IsHttpUrl(const std::string& url) {
  const std::string scheme = AsciiLower(SchemeOf(url));
  return scheme == "http" || scheme == "https";
}

}  // namespace

Runner::Runner(FetchEvents& events, const FetchSettings& settings, std::stop_token stop)
    : events_(events),
      settings_(settings),
      slots_(std::max(1, settings.jobs)),
      pace_(settings.maxBytesPerSecond),
      spareTransfers_(static_cast<std::size_t>(slots_)),
      loop_(std::move(stop)),
      hooks_(InstalledCommitHooks()),
      committer_(kCommitters, hooks_, [this] { loop_.Wake(); }),
      opener_([this] { loop_.Wake(); }),
      busy_(settings.namesIgnoreCase || kBuiltForWindows) {}

Runner::~Runner() {
  committer_.Stop();
  opener_.WaitForAll();
  for (const auto& [id, job] : jobs_) {
    if (job->transfer) loop_.Remove(*job->transfer);
  }
  jobs_.clear();
}

void Runner::Run() {
  bool more = true;
  for (;;) {
    ReportCommits();
    TakeOpened();
    if (!loop_.stopRequested()) {
      more = BeginAhead(more);
      StartReady();
    }
    EndGroup();
    if (loop_.stopRequested()) {
      while (!inSlots_.empty()) Cancel(*inSlots_.front());
      opener_.WaitForAll();
      TakeOpened();
      while (!ready_.empty()) Cancel(*ready_.front());
      break;
    }
    if (inSlots_.empty()) {
      if (!more && jobs_.empty()) break;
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
    for (const Job* job : inSlots_) {
      wakeUp = job->retry.Earliest(wakeUp);
      if (job->transfer && job->transfer->paused() && (!wakeUp || pace_.NextRoom() < *wakeUp)) {
        wakeUp = pace_.NextRoom();
      }
    }
    for (const TransferLoop::Done& done : loop_.Run(wakeUp)) {
      if (Job* job = JobOf(done.transfer)) TryEnded(*job, done.result);
    }
    ResumeHeldBack();
    StartDueRetries();
  }
  // Files already handed over are complete and verified: they are renamed and reported, even
  // after a stop request.
  while (!committing_.empty()) WaitForCommits(kCommitWaitSlice);
  EndGroup();
}

void Runner::Add(std::unique_ptr<Job> job) {
  Job& added = *job;
  jobs_.emplace(added.id, std::move(job));
  QueueOf(added.state)->push_back(&added);
}

std::deque<Job*>* Runner::QueueOf(JobState state) {
  switch (state) {
    case JobState::Opening:
      return &opening_;
    case JobState::Ready:
      return &ready_;
    case JobState::Transferring:
    case JobState::Waiting:
      return &inSlots_;
    case JobState::Committing:
      return &committing_;
    case JobState::Ended:
      break;
  }
  return nullptr;
}

void Runner::Move(Job& job, JobState to) {
  std::deque<Job*>* from = QueueOf(job.state);
  std::deque<Job*>* into = QueueOf(to);
  job.state = to;
  if (from != into) {
    from->erase(std::find(from->begin(), from->end(), &job));
    if (into) into->push_back(&job);
  }
  if (to != JobState::Ended) return;
  // A stop request can end a job whose transfer still runs: the loop must let go of it first.
  if (job.transfer) loop_.Remove(*job.transfer);
  job.EndTry();
  // What is no audio is not kept, not even to be continued; nor is a file that took tags, which
  // is no longer the start of the server's file (continuing it would splice two versions).
  const FailureCause cause = job.report.failure.cause;
  job.part.Close(/*keepForResume=*/cause != FailureCause::NotAudio && cause != FailureCause::EmptyAnswer &&
                 !job.commit.tagged.has_value());
  busy_.Release(job.target, job.report.outcome == TrackOutcome::Fetched);
  Report(job.id, job.report);
  jobs_.erase(job.id);
}

bool Runner::BeginAhead(bool more) {
  // The next burst of part files is made while the slots take the last ones ready.
  if (!more || !opening_.empty() || static_cast<int>(ready_.size()) > slots_) return more;
  while (static_cast<int>(jobs_.size()) < slots_ + kQueuedJobs && opening_.size() < kBeginAhead) {
    std::optional<FetchJob> next = events_.NextJob();
    if (!next) return false;
    Begin(nextId_++, std::move(*next));
  }
  return true;
}

void Runner::Begin(int id, FetchJob fetch) {
  const std::string effectiveUrl = fetch.url.find("://") == std::string::npos ? "http://" + fetch.url : fetch.url;
  const Target target = ChooseTarget(fetch.path, fetch.mode, busy_);
  TrackReport report;
  report.path = target.path;
  if (target.action == Target::Keep) {
    report.outcome = TrackOutcome::Kept;
    std::error_code error;
    const std::uintmax_t size = platform::FileSize(target.path, error);
    if (!error) report.bytes = static_cast<std::int64_t>(size);
    Report(id, report);
    return;
  }
  if (target.action == Target::Fail) {
    report.failure = target.failure;
    Report(id, report);
    return;
  }
  // Only the web's own schemes: a play address must never make us read a local file.
  if (!IsHttpUrl(effectiveUrl)) {
    report.failure = MakeFailure(FailureCause::SchemeRefused, SchemeOf(effectiveUrl));
    Report(id, report);
    return;
  }
  auto job = std::make_unique<Job>(id, events_, pace_, spareTransfers_);
  job->report = std::move(report);
  job->commit.tags = std::move(fetch.tags);
  job->target = target.path;
  job->url = EscapeForRequestLine(effectiveUrl);
  // The name is this job's until it has ended, so no other job of the run picks it.
  busy_.Insert(job->target);
  job->open.target = job->target;
  committer_.NoteFolder(target.path.parent_path());
  opener_.Hand(job->open);
  Add(std::move(job));
}

void Runner::TakeOpened() {
  for (PendingOpen* open : opener_.TakeDone()) open->ended = true;
  while (!opening_.empty() && opening_.front()->open.ended) {
    Job& job = *opening_.front();
    if (job.open.failure.failed()) {
      job.report.failure = job.open.failure;
      Move(job, JobState::Ended);
    } else {
      Move(job, JobState::Ready);
    }
  }
}

void Runner::StartReady() {
  holding_ = false;
  while (static_cast<int>(inSlots_.size()) < slots_ && !ready_.empty()) {
    if (events_.HoldNewJobs()) {
      holding_ = true;
      return;
    }
    Job& job = *ready_.front();
    events_.Started(job.id, job.target);
    StartTry(job);
  }
}

bool Runner::StartTry(Job& job) {
  Move(job, JobState::Transferring);
  if (job.StartTry(loop_, settings_)) return true;
  Move(job, JobState::Ended);
  return false;
}

void Runner::StartDueRetries() {
  if (loop_.stopRequested()) return;
  const auto now = Clock::now();
  for (std::size_t i = 0; i < inSlots_.size();) {
    Job& job = *inSlots_[i];
    // A try that cannot start ends its job, which leaves the slots: the next one is at i then.
    if (job.state == JobState::Waiting && job.retry.TakeDue(now) && !StartTry(job)) continue;
    ++i;
  }
}

void Runner::TryEnded(Job& job, CURLcode result) {
  switch (job.EndOfTry(result)) {
    case Job::Next::Done:
      job.EndTry();
      if (loop_.stopRequested()) {
        // No new rename after a stop request: the part file stays for the next run.
        Cancel(job);
        return;
      }
      // Out of its slot: a later job takes it while this file is flushed and renamed.
      Move(job, JobState::Committing);
      committer_.Hand(job.commit);
      return;
    case Job::Next::StartOver:
      // Not a failure of the server: the part was of another version. Once more from zero.
      if (Failure f = job.part.Restart(); f.failed()) {
        job.report.failure = f;
        Move(job, JobState::Ended);
      } else {
        StartTry(job);
      }
      return;
    case Job::Next::Failed:
      break;
  }
  job.EndTry();
  if (job.report.failure.cause == FailureCause::Cancelled) {
    Move(job, JobState::Ended);
    return;
  }
  const auto pause = job.retry.AfterFailure(settings_.retry, job.report.failure);
  if (!pause) {
    Move(job, JobState::Ended);
    return;
  }
  Move(job, JobState::Waiting);
  events_.Waiting(job.id, job.retry.failedTries(), *pause, job.report.failure);
}

void Runner::ResumeHeldBack() {
  for (const Job* job : inSlots_) {
    if (job->transfer && job->transfer->paused() && pace_.NextRoom() <= Clock::now()) job->transfer->Resume();
  }
}

Job* Runner::JobOf(const Transfer* transfer) {
  for (Job* job : inSlots_) {
    if (job->transfer.get() == transfer) return job;
  }
  return nullptr;
}

void Runner::ReportCommits() {
  // Several threads flush and rename, and a later file may be done first, but the caller hears
  // of the files of one slot in their order.
  for (PendingCommit* commit : committer_.TakeDone()) commit->ended = true;
  while (!committing_.empty() && committing_.front()->commit.ended) {
    Job& job = *committing_.front();
    const PendingCommit& commit = job.commit;
    if (commit.failure.failed()) {
      job.report.failure = commit.failure;
    } else {
      job.report.outcome = TrackOutcome::Fetched;
      job.report.bytes = job.part.size();
      job.report.failure = {};
      job.report.tagged = commit.tagged;
      job.report.untagged = commit.untagged;
    }
    Move(job, JobState::Ended);
  }
}

void Runner::WaitForCommits(std::chrono::milliseconds most) {
  committer_.WaitForDone(most);
  ReportCommits();
  EndGroup();
}

void Runner::Cancel(Job& job) {
  job.report.failure = MakeFailure(FailureCause::Cancelled);
  Move(job, JobState::Ended);
}

// With one slot the caller hears of the jobs in the order it handed them out, as when each ran
// alone: a failed transfer waits for the file before it to be flushed and reported.
void Runner::Report(int id, const TrackReport& report) {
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

void Runner::EndGroup() {
  if (!finishedSinceGroupEnd_) return;
  finishedSinceGroupEnd_ = false;
  events_.FinishedGroupEnd();
}

}  // namespace ombrik
