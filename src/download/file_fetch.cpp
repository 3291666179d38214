#include "download/file_fetch.h"

#include <mutex>
#include <string_view>
#include <utility>

#include "download/fetch_job.h"
#include "download/runner.h"
#include "platform/pages.h"

namespace ombrik {
namespace {

constexpr long kReceiveBufferBytes = 256 * 1024;

// libcurl allocates a receive buffer for each transfer and frees it at the transfer's end. With
// the allocator's defaults the freed memory went back to the system often enough (the heap's
// top trimmed, or the buffer mapped apart) that the next buffer's pages were faulted in anew:
// one run in a few took 20,000 page faults and twice the time. Buffers of this size now come from
// the heap, and the heap keeps up to 32 MiB free before it shrinks.
void KeepFreedBuffers() {
  static std::once_flag once;
  std::call_once(once, [] { platform::KeepFreedMemory(4 << 20, 32 << 20); });
}

}  // namespace

void Job::EndTry() {
  if (transfer) spare_.Give(std::move(transfer));
  try_.requestHeaders.reset();
}

bool Job::BeginBody() {
  try_.bodyStarted = true;
  const BodyStart start = JudgeBodyStart(try_.answer, try_.offset, part.key(), url);
  try_.refusedStatus = start.refusedStatus;
  try_.startOver = start.startOver;
  try_.expected = start.expected;
  switch (start.action) {
    case BodyStart::Action::Refuse:
      return false;
    case BodyStart::Action::Continue:
      // The file's first bytes are the part's: they decide, with this answer's Content-Type.
      try_.notAudio = NotAudioType(part.ReadHead(kSniffBytes), try_.answer.contentType);
      if (!try_.notAudio.empty()) return false;
      report.resumedFrom = try_.offset;
      break;
    case BodyStart::Action::Complete:
      // Nothing to write: the part is verified as a continuation's would be, and committed.
      try_.notAudio = NotAudioType(part.ReadHead(kSniffBytes), {});
      try_.partWhole = try_.notAudio.empty();
      if (try_.partWhole) report.resumedFrom = try_.offset;
      return false;
    case BodyStart::Action::Whole:
      if (try_.offset > 0) {
        if (Failure f = part.Restart(); f.failed()) {
          try_.writeFailure = f;
          return false;
        }
        try_.offset = 0;
      }
      part.SetKey(ResumeKey(url, try_.answer.Validator()));
      break;
  }
  try_.sniffing = true;
  return true;
}

// Only audio is saved: an expired or login-bound link often answers 200 with a page. A
// continuation's bytes are the middle of a file, which is never text.
bool Job::EndSniff() {
  try_.sniffing = false;
  try_.notAudio = try_.offset == 0 ? NotAudioType(try_.head, try_.answer.contentType) : DocumentTypeOfBytes(try_.head);
  if (!try_.notAudio.empty()) return false;
  if (Failure f = part.Write(try_.head.data(), try_.head.size()); f.failed()) {
    try_.writeFailure = f;
    return false;
  }
  std::string().swap(try_.head);
  return true;
}

std::size_t Job::OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
  static_cast<Job*>(self)->try_.answer.Take(std::string_view(data, size * count));
  return size * count;
}

std::size_t Job::OnBody(char* data, std::size_t size, std::size_t count, void* self) {
  auto* job = static_cast<Job*>(self);
  Try& t = job->try_;
  const std::size_t n = size * count;
  if (!t.bodyStarted && !job->BeginBody()) return 0;
  if (job->pace_.limited() && !job->pace_.Take(n, std::chrono::steady_clock::now())) {
    job->transfer->HeldBack();
    return CURL_WRITEFUNC_PAUSE;
  }
  if (t.sniffing) {
    t.head.append(data, n);
    return t.head.size() < kSniffBytes || job->EndSniff() ? n : 0;
  }
  if (Failure f = job->part.Write(data, n); f.failed()) {
    t.writeFailure = f;
    return 0;  // ends the transfer with a write error
  }
  return n;
}

int Job::OnProgress(void* self, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
  auto* job = static_cast<Job*>(self);
  const Try& t = job->try_;
  if (t.bodyStarted && t.refusedStatus == 0 && !t.partWhole) {
    job->events_.Progress(job->id, t.offset + received, total > 0 ? t.offset + total : 0);
  }
  return 0;
}

bool Job::StartTry(TransferLoop& loop, const FetchSettings& settings) {
  EndTry();
  try_ = {};
  const std::size_t newline = part.key().find('\n');
  const bool continuable =
      settings.resume && part.size() > 0 && newline != std::string::npos && part.key().compare(0, newline, url) == 0;
  if (!continuable && part.size() > 0) {
    if (Failure f = part.Restart(); f.failed()) {
      report.failure = f;
      return false;
    }
  }
  try_.offset = continuable ? part.size() : 0;
  transfer = spare_.Take(settings.network);
  CURL* easy = transfer->handle();
  if (easy == nullptr) {
    report.failure = MakeFailure(FailureCause::Other, "cannot set up a transfer");
    return false;
  }
  transfer->SetUrl(url);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Job::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Job::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Job::OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  // Larger reads than the 16 KiB default, a fraction of the system calls per file; smaller
  // ones under a pace, which can then hold each transfer back closely.
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, pace_.ReadBytes(kReceiveBufferBytes));
  if (try_.offset > 0) {
    // The range only if the file is still the version the part holds; otherwise the server
    // sends the whole new one.
    const std::string from = std::to_string(try_.offset) + "-";
    curl_easy_setopt(easy, CURLOPT_RANGE, from.c_str());
    try_.requestHeaders.reset(curl_slist_append(nullptr, ("If-Range: " + part.key().substr(newline + 1)).c_str()));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, try_.requestHeaders.get());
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

Job::Next Job::EndOfTry(CURLcode result) {
  // An answer without a body, or shorter than the bytes held to judge it, is judged at its end.
  if (!try_.bodyStarted && result == CURLE_OK) BeginBody();
  if (try_.sniffing && result == CURLE_OK) EndSniff();
  // The last bytes of a whole file are written by the committer with the rest of the file's
  // work, off this thread; those of a cut try go into the file now, to be continued later.
  if (result != CURLE_OK) {
    if (Failure f = part.Flush(); f.failed() && !try_.writeFailure.failed()) try_.writeFailure = f;
  }
  if (try_.startOver) return Next::StartOver;
  // The answer's own body (a 416's page) was refused: the part is the file.
  if (try_.partWhole) return Next::Done;
  const Failure failure = JudgeTryEnd({.notAudio = try_.notAudio,
                                       .writeFailure = try_.writeFailure,
                                       .refusedStatus = try_.refusedStatus,
                                       .transferFailure = transfer->FailureOf(result),
                                       .expected = try_.expected,
                                       .received = part.size(),
                                       .answer = &try_.answer},
                                      std::chrono::system_clock::now());
  if (!failure.failed()) return Next::Done;
  part.Flush();  // the try failed already; a write failing too changes nothing
  report.failure = failure;
  return Next::Failed;
}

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
