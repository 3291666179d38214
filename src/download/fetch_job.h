// One job of a FetchFiles run, from NextJob to Finished: its part file, where it stands in the
// run, and its tries, each a transfer whose answer it judges and writes into the part file.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "download/committer.h"
#include "download/file_fetch.h"
#include "download/http_answer.h"
#include "download/part_file.h"
#include "download/part_opener.h"
#include "download/rate_limit.h"
#include "web/retry.h"
#include "web/transfer.h"

namespace ombrik {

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

// Where a job stands in its run; the run changes it in one place (Runner::Move).
enum class JobState {
  Opening,       // handed out and begun: its part file is being made
  Ready,         // its part file is open: waiting for a transfer slot
  Transferring,  // a try runs, in a slot
  Waiting,       // a try failed: the pause before the next one, still in its slot
  Committing,    // complete and verified: being tagged, flushed and renamed, in no slot
  Ended,         // reported; the run lets go of it
};

struct Job {
  Job(int id, FetchEvents& events, RateLimit& pace, SpareTransfers& spare)
      : id(id), events_(events), pace_(pace), spare_(spare) {}
  ~Job() { EndTry(); }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // A new transfer continuing the part file where it can; false (with the report's failure)
  // when none could be started.
  bool StartTry(TransferLoop& loop, const FetchSettings& settings);
  // Lets go of the try's transfer and request headers; the transfer must have left the loop.
  void EndTry();

  enum class Next { Done, Failed, StartOver };
  // What the ended try means: the file is complete, the job failed (the report says why), or it
  // goes on from byte 0.
  Next EndOfTry(CURLcode result);

  const int id;
  JobState state = JobState::Opening;
  std::filesystem::path target;
  std::string url;  // effective, escaped for the request line
  PartFile part;
  PendingOpen open{&part, {}, {}, false};
  TrackReport report;
  RetrySchedule retry;
  PendingCommit commit{&part, {}, {}, {}};
  std::unique_ptr<Transfer> transfer;  // the try's, from StartTry to EndTry

 private:
  struct FreeHeaders {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };
  // What one try sends and learns of its answer; each try begins with a fresh one.
  struct Try {
    std::unique_ptr<curl_slist, FreeHeaders> requestHeaders;
    AnswerHeaders answer;
    std::int64_t offset = 0;     // bytes of the part file this try continues from
    std::int64_t expected = -1;  // the file's announced length, -1 while unknown
    bool bodyStarted = false;
    int refusedStatus = 0;   // an answer we did not write (error status or unusable 206)
    bool startOver = false;  // the part cannot be continued: fetch again from byte 0
    bool partWhole = false;  // the part holds the whole file, verified: nothing to fetch
    // A whole answer's first bytes, held until they show whether it is audio at all.
    bool sniffing = false;
    std::string head;
    std::string notAudio;  // the document type the answer turned out to be
    Failure writeFailure;
  };

  // Decides, at the first byte of the final answer's body (or at its end when it has none),
  // what the answer means for the part file. False refuses the body.
  bool BeginBody();
  // Decides on the bytes held so far whether the answer is audio; if it may be, they are written.
  bool EndSniff();

  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);
  static int OnProgress(void* self, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t);

  FetchEvents& events_;
  RateLimit& pace_;
  SpareTransfers& spare_;
  Try try_;
};

}  // namespace ombrik
