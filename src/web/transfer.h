// One HTTP(S) transfer with the settings every transfer of the program shares, and the loop that
// runs many of them at once in the calling thread. The request engine, the listing and the file
// download all build on it; each adds what is particular to its request on handle().
//
// Shared by all transfers of the process: the connection cache (keep-alive connections are
// reused across calls), the DNS cache, TLS sessions and the cookie store. Each thread runs its
// own transfers.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "web/failure.h"
#include "web/network_settings.h"

namespace ombrik {

// Percent-escapes what may not stand in a request line: spaces, control bytes and bytes of
// 0x80 and above (by then the UTF-8 of a code page 936 character), byte by byte, as browsers do.
std::string EscapeForRequestLine(const std::string& utf8);

class Transfer {
 public:
  // A fresh easy handle with the common settings applied: http and https only (redirect targets
  // included), HTTP/1.1, certificates checked as the settings say, redirects followed, the
  // settings' named proxy or none (libcurl reads no environment), no content decoding, the
  // default user agent, and the settings' time-outs.
  explicit Transfer(const NetworkSettings& settings = {});
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Null when libcurl could not make a handle; Perform() then fails at once.
  CURL* handle() const { return easy_; }

  // The request's URL, and the way to it the settings choose for it (ChooseProxy); the
  // settings' onProxyRoute hears of it.
  void SetUrl(const std::string& url);

  // Sends the process-wide cookie store's cookies and keeps the ones the responses set.
  void UseCookieStore();

  // Runs this transfer alone to its end (see TransferLoop).
  [[nodiscard]] CURLcode Perform();

  // The write callback held the data back (CURL_WRITEFUNC_PAUSE) to keep a pace: until Resume,
  // the transfer waits by our choice and does not count as stalled.
  void HeldBack() { paused_ = true; }
  // Lets the transfer go on; the data held back is offered again at once, from inside this call.
  void Resume();
  bool paused() const { return paused_; }

  // Why the finished transfer failed, from its result and the final status (a status of 400
  // or more is a failure even when the exchange itself went well). Cause None for success.
  Failure FailureOf(CURLcode result) const;

 private:
  friend class TransferLoop;
  static int OnConnected(void* self, char*, char*, int, int);
  // Starts the stall clock; called when the transfer joins a loop.
  void StartWatch();
  // Whether the transfer has stalled: nothing moved for the stall time once a connection was
  // up, or less than 16 bytes a second over a whole stall period (a drip that would never end).
  bool Stalled(std::chrono::steady_clock::time_point now);

  CURL* easy_ = nullptr;
  // The settings' proxy, routes and listener; nothing else of them.
  NetworkSettings way_;
  char errorText_[CURL_ERROR_SIZE] = {};
  std::chrono::milliseconds stall_;
  // Set whenever a connection is ready to carry a request; the stall clock starts there.
  bool connected_ = false;
  std::chrono::steady_clock::time_point lastActivity_;
  curl_off_t moved_ = 0;
  std::chrono::steady_clock::time_point periodStart_;
  curl_off_t movedAtPeriodStart_ = 0;
  bool paused_ = false;
  // Sent again on a fresh connection after a kept-alive one died under its request.
  bool resent_ = false;
};

// Runs any number of transfers at once on one multi handle in the calling thread.
class TransferLoop {
 public:
  // Once `stop` is requested, every transfer of the loop ends at once (from any thread).
  explicit TransferLoop(std::stop_token stop = {});
  ~TransferLoop();  // removes what still runs, which closes those connections
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  // Starts the transfer; false when it could not be started (it is then not in the loop).
  bool Add(Transfer& transfer);
  // Ends the transfer where it stands; its connection is closed, never reused.
  void Remove(Transfer& transfer);
  bool empty() const { return running_.empty(); }

  struct Done {
    Transfer* transfer;
    CURLcode result;
  };
  bool stopRequested() const { return stop_.stop_requested(); }

  // Drives the transfers until at least one has ended or been held back, or the deadline has
  // passed (at once when the loop is empty and there is no deadline, or once a stop is
  // requested). An ended transfer has left the loop; a stalled one ends with
  // CURLE_OPERATION_TIMEDOUT; after a stop request every transfer ends with
  // CURLE_ABORTED_BY_CALLBACK. A Wake() also ends it, with nothing ended.
  std::vector<Done> Run(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
  // From any thread: ends the wait of Run under way, or else of the next one, at once.
  void Wake();

 private:
  // Sends a request again once, on a new connection, when a kept-alive one died under it before
  // any answer came; false when the ending stands.
  bool SendAgainOnAFreshConnection(Transfer& transfer, CURLcode result);

  CURLM* multi_ = nullptr;
  bool ownsMulti_ = false;
  std::vector<Transfer*> running_;
  std::stop_token stop_;
  // Wakes a waiting Run when the stop is requested; gone before the multi handle is.
  std::optional<std::stop_callback<std::function<void()>>> wakeOnStop_;
  std::atomic<bool> woken_{false};  // a Wake() that no Run has answered yet
};

}  // namespace ombrik
