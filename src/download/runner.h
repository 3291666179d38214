// The loop of one FetchFiles run: jobs are asked for ahead of the transfer slots, their part files
// made on the opener's thread, their tries run on one transfer loop in this thread, and the
// complete files handed to the committers; every job is reported once, from this thread.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>

#include "download/commit_hooks.h"
#include "download/committer.h"
#include "download/fetch_job.h"
#include "download/file_fetch.h"
#include "download/part_opener.h"
#include "download/rate_limit.h"
#include "web/transfer.h"

namespace ombrik {

class Runner {
 public:
  Runner(FetchEvents& events, const FetchSettings& settings, std::stop_token stop);
  // Jobs are left only after an exception: the threads that touch them end, and the loop lets go
  // of their transfers, before they are freed.
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Until every job has been reported, or soon after a stop request (see FetchFiles).
  void Run();

 private:
  // Takes a job handed out (never one that ended at once) into its state's queue.
  void Add(std::unique_ptr<Job> job);
  // Every change of a job's state, so that each queue holds exactly the jobs in its state. An
  // ended job is taken out of the loop, its part file closed (kept only where it can be
  // continued), its target freed; it is reported and let go.
  void Move(Job& job, JobState to);
  // The queue of the jobs in the state, in their order; none for Ended.
  std::deque<Job*>* QueueOf(JobState state);

  // Asks for jobs ahead of their slots, several together, within the bound of jobs under way.
  // False once NextJob has no more.
  bool BeginAhead(bool more);
  // A job handed out: its target chosen and its part file handed to the opener, or its report.
  void Begin(int id, FetchJob fetch);
  // Opened jobs become ready, in the order they were handed out; a failed open ends its job.
  void TakeOpened();
  // Ready jobs take the free slots, in the order they were handed out, unless the caller holds
  // them back.
  void StartReady();
  // A try of the job, in a slot; false when it could not start and the job has ended.
  bool StartTry(Job& job);
  // Retries whose pause is over start now.
  void StartDueRetries();
  // What the ended try means for its job.
  void TryEnded(Job& job, CURLcode result);
  // Transfers held back for the pace go on once it has room again.
  void ResumeHeldBack();
  Job* JobOf(const Transfer* transfer);
  // The jobs whose commits have ended are reported, in the order they were handed over.
  void ReportCommits();
  void WaitForCommits(std::chrono::milliseconds most);
  void Cancel(Job& job);
  void Report(int id, const TrackReport& report);
  void EndGroup();

  FetchEvents& events_;
  const FetchSettings& settings_;
  const int slots_;
  RateLimit pace_;
  SpareTransfers spareTransfers_;
  TransferLoop loop_;
  const CommitHooks hooks_;  // the committer's, for its whole life
  Committer committer_;
  PartOpener opener_;                         // wakes the loop as the committer does: after it, so that it ends first
  std::map<int, std::unique_ptr<Job>> jobs_;  // every job under way, by id
  // The jobs by state, each queue in its order: hand-out order, except the committers' (the
  // order they were handed over) and the slots' (the order they were taken).
  std::deque<Job*> opening_;
  std::deque<Job*> ready_;
  std::deque<Job*> inSlots_;  // Transferring and Waiting
  std::deque<Job*> committing_;
  BusyTargets busy_;  // the targets of the jobs under way
  int nextId_ = 0;
  bool holding_ = false;  // the caller held back a ready job at the last look
  bool finishedSinceGroupEnd_ = false;
  std::map<int, TrackReport> held_;  // one slot: reports waiting for an earlier job's
  int nextReported_ = 0;
};

}  // namespace ombrik
