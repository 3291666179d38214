/*
 * Runs one HTTP GET through a Transfer and gathers the body in memory up to kMaxBody. The
 * constructor sets the headers, the write callback and the cookie store on the easy handle. The
 * caller performs the transfer, alone or in a loop, and hands its result to Finish, which builds
 * the PageAnswer. State sits behind a unique_ptr, so the address given to curl as write data stays
 * fixed for the request's life.
 */
#include "web/page_request.h"

#include "web/retry.h"
#include "web/transfer.h"

namespace ombrik {

struct PageRequest::State {
  Transfer transfer;
  std::string body;
  bool tooLarge = false;
  // curl reads this list during the transfer, so it is freed only when State is destroyed.
  curl_slist* headers = nullptr;

  explicit State(const NetworkSettings& network) : transfer(network) {}
  ~State() { curl_slist_free_all(headers); }

  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto* s = static_cast<State*>(self);
    // Comparing with the room left instead of adding sizes cannot overflow, and body never grows
    // past kMaxBody.
    if (size * count > kMaxBody - s->body.size()) {
      s->tooLarge = true;
      return 0;  // ends the transfer with a write error
    }
    s->body.append(data, size * count);
    return size * count;
  }

  void AddHeader(const std::string& line) {
    // If the append fails, the existing list is kept instead of being replaced by null.
    if (curl_slist* grown = curl_slist_append(headers, line.c_str())) headers = grown;
  }

  // The final answer's Retry-After, for the retry policy.
  std::optional<std::chrono::seconds> RetryAfter() const {
    curl_header* header = nullptr;
    // The -1 asks for the last request, which is the final answer after redirects.
    if (curl_easy_header(transfer.handle(), "Retry-After", 0, CURLH_HEADER, -1, &header) != CURLHE_OK) {
      return std::nullopt;
    }
    long status = 0;
    curl_easy_getinfo(transfer.handle(), CURLINFO_RESPONSE_CODE, &status);
    return RetryAfterWait(status, header->value, std::chrono::system_clock::now());
  }
};

PageRequest::PageRequest(const std::string& url, const NetworkSettings& network)
    : state_(std::make_unique<State>(network)) {
  CURL* easy = state_->transfer.handle();
  // Without a handle nothing is configured; transfer() answers null and Finish reports the
  // failure.
  if (!easy) return;
  // The headers the service has always been sent with a page request; the user agent is the
  // transfer's own.
  state_->AddHeader("Accept: */*");
  state_->AddHeader("Referer: " + url);
  state_->AddHeader("Accept-Language: zh-cn");
  state_->transfer.SetUrl(url);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, state_->headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &State::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, state_.get());
  state_->transfer.UseCookieStore();
}

PageRequest::~PageRequest() = default;

Transfer* PageRequest::transfer() { return state_->transfer.handle() ? &state_->transfer : nullptr; }

PageAnswer PageRequest::Finish(CURLcode result) {
  PageAnswer answer;
  answer.failure = state_->transfer.FailureOf(result);
  // TooLarge replaces the write error that curl reports after OnBody refuses data.
  if (state_->tooLarge) answer.failure = MakeFailure(FailureCause::TooLarge);
  if (answer.failure.failed()) {
    answer.failure.retryAfter = state_->RetryAfter();
  } else {
    answer.body = std::move(state_->body);
  }
  return answer;
}

PageAnswer FetchPage(const std::string& url, const NetworkSettings& network) {
  PageRequest request(url, network);
  Transfer* transfer = request.transfer();
  // CURLE_FAILED_INIT stands in for the transfer that could not be made, so Finish still reports a
  // failure.
  return request.Finish(transfer ? transfer->Perform() : CURLE_FAILED_INIT);
}

}  // namespace ombrik
