// A GET of one page of the album track service: the URL and the network settings in, the whole
// body or why there is none out. Runs on a TransferLoop beside others, or alone.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include "web/failure.h"
#include "web/network_settings.h"

namespace ombrik {

class Transfer;

struct PageAnswer {
  std::string body;  // empty when the request failed
  Failure failure;   // cause None when the page came back with a success status
};

class PageRequest {
 public:
  // The page's largest body: thousands of times an album page, far below what would strain the
  // machine. A longer answer fails as TooLarge without being held.
  static constexpr std::size_t kMaxBody = std::size_t{16} << 20;

  PageRequest(const std::string& url, const NetworkSettings& network);
  ~PageRequest();
  PageRequest(const PageRequest&) = delete;
  PageRequest& operator=(const PageRequest&) = delete;

  // Null when no transfer could be made; Finish then reports the failure.
  Transfer* transfer();
  // The answer once the transfer has ended with `result`.
  PageAnswer Finish(CURLcode result);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One page, fetched alone.
PageAnswer FetchPage(const std::string& url, const NetworkSettings& network);

}  // namespace ombrik
