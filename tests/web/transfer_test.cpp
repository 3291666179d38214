// The shared transfer on its own, as a file download uses it: its own write callback, the
// common settings, the time-outs.
#include "web/transfer.h"

#include <gtest/gtest.h>

#include <string>

#include <thread>
#include "web/headers.h"

#include "testsupport/loopback_server.h"
#include "web/web_request.h"
#include "wire_server.h"
#ifndef _WIN32
#include "proxies.h"
#endif

namespace ombrik {
namespace {

using testing::HttpResponse;
using testing::WireReply;
using testing::WireRequest;
using testing::WireServer;

size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

class TransferTest : public ::testing::Test {};

TEST_F(TransferTest, StreamsToTheCallersCallbackWithTheCommonSettings) {
  const std::string payload(200'000, 'x');
  WireServer server([&](const WireRequest& r) {
    if (r.target == "/old") return WireReply{HttpResponse(302, "Found", {"Location: /file"}, "")};
    return WireReply{HttpResponse(200, "OK", {}, payload)};
  });
  Transfer transfer;
  ASSERT_NE(transfer.handle(), nullptr);
  std::string received;
  curl_easy_setopt(transfer.handle(), CURLOPT_URL, server.Url("/old").c_str());
  curl_easy_setopt(transfer.handle(), CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(transfer.handle(), CURLOPT_WRITEDATA, &received);
  EXPECT_EQ(transfer.Perform(), CURLE_OK);
  EXPECT_EQ(received, payload);
  const WireRequest last = server.Last();
  EXPECT_EQ(last.target, "/file");
  EXPECT_EQ(last.Header("User-Agent"), kDefaultUserAgent);
  EXPECT_FALSE(last.HasHeader("Accept-Encoding"));
}

TEST_F(TransferTest, OnlyHttpAndHttpsAreEverRead) {
  Transfer direct;
  curl_easy_setopt(direct.handle(), CURLOPT_URL, "file:///etc/hostname");
  std::string received;
  curl_easy_setopt(direct.handle(), CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(direct.handle(), CURLOPT_WRITEDATA, &received);
  EXPECT_EQ(direct.Perform(), CURLE_UNSUPPORTED_PROTOCOL);
  EXPECT_TRUE(received.empty());

  // Nor through a redirect, whoever follows it.
  for (const char* target : {"file:///etc/hostname", "ftp://127.0.0.1:1/x", "gopher://x/"}) {
    SCOPED_TRACE(target);
    WireServer server([&](const WireRequest&) {
      return WireReply{HttpResponse(302, "Found", {std::string("Location: ") + target}, "redirect body")};
    });
    Transfer transfer;
    curl_easy_setopt(transfer.handle(), CURLOPT_URL, server.Url("/r").c_str());
    EXPECT_NE(transfer.Perform(), CURLE_OK);
    WebRequestParams params;
    const Bytes body = WebRequest(Text(server.Url("/r")), params);
    EXPECT_EQ(body.data().find("localhost"), std::string::npos);
    EXPECT_EQ(body.data().find('\n'), std::string::npos);
  }
}

TEST_F(TransferTest, HandshakeThatNeverEndsHitsTheConnectTimeout) {
  // The wire server accepts and then waits for a request line that a TLS client never sends.
  NetworkSettings settings;
  settings.connectTimeout = std::chrono::seconds(1);
  WireServer server;
  Transfer transfer(settings);
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  curl_easy_setopt(transfer.handle(), CURLOPT_URL, url.c_str());
  EXPECT_EQ(transfer.Perform(), CURLE_OPERATION_TIMEDOUT);
}

TEST_F(TransferTest, AStopRequestFromAnotherThreadEndsTheLoopAtOnce) {
  WireServer server([](const WireRequest&) { return WireReply{HttpResponse(200, "OK", {}, "never"), 0}; });
  std::stop_source stop;
  TransferLoop loop(stop.get_token());
  Transfer waiting;
  curl_easy_setopt(waiting.handle(), CURLOPT_URL, server.Url("/wait").c_str());
  ASSERT_TRUE(loop.Add(waiting));
  std::jthread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  // A transfer that would wait for ever, and a pause with nothing running: both end.
  const auto ended = loop.Run();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].result, CURLE_ABORTED_BY_CALLBACK);
  EXPECT_TRUE(loop.Run(std::chrono::steady_clock::now() + std::chrono::hours(1)).empty());
}

// The committer and the part opener wake the loop from their threads: a wake-up ends the wait
// under way, and one that comes before the wait ends the next (none is lost), with the transfer
// left running.
TEST_F(TransferTest, AWakeUpFromAnotherThreadEndsTheWaitAndIsNeverLost) {
  WireServer server([](const WireRequest&) { return WireReply{HttpResponse(200, "OK", {}, "never"), 0}; });
  TransferLoop loop;
  Transfer waiting;
  curl_easy_setopt(waiting.handle(), CURLOPT_URL, server.Url("/wait").c_str());
  ASSERT_TRUE(loop.Add(waiting));
  const auto later = [] { return std::chrono::steady_clock::now() + std::chrono::hours(1); };
  for (int round = 0; round < 20; ++round) {
    std::jthread waker([&loop, round] {
      if (round % 2 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      loop.Wake();
    });
    if (round % 2 == 1) waker.join();  // before the wait
    EXPECT_TRUE(loop.Run(later()).empty());
    EXPECT_FALSE(loop.empty());
  }
  loop.Remove(waiting);
}

// Linux only: needs the real proxy programs (Linux processes) and a TLS server.
#ifndef _WIN32
TEST_F(TransferTest, TheSettingsProxyCarriesEveryTransfer) {
  const testing::ProxySet proxies;
  ASSERT_EQ(proxies.error(), "");
  const testing::TinyProxy& http = proxies.http;
  const testing::MicroSocks& socks = proxies.socks;
  const testing::TlsProxy& tls = proxies.tls;
  WireServer server;
  testsupport::SelfSignedCertificate certificate;
  testsupport::LoopbackServer secure(certificate);
  secure.server().Get("/s",
                      [](const httplib::Request&, httplib::Response& res) { res.set_content("tls", "text/plain"); });
  secure.Start();
  const std::string closed = "127.0.0.1:" + std::to_string(testing::FreeLoopbackPort());
  // "localhost": a socks5h proxy resolves the name itself.
  const std::string plainUrl = "http://localhost:" + std::to_string(server.port()) + "/p";
  const std::string tlsUrl = "https://localhost:" + std::to_string(secure.port()) + "/s";
  const struct {
    std::string proxy;
    std::string url;
    std::string body;  // empty: the transfer fails
  } cases[] = {
      {"", plainUrl, "ok"},
      {"http://" + http.address(), plainUrl, "ok"},
      {"http://" + http.address(), tlsUrl, "tls"},
      {"socks5://" + socks.address(), plainUrl, "ok"},
      {"socks5h://" + socks.address(), tlsUrl, "tls"},
      {"https://localhost:" + std::to_string(tls.port()), plainUrl, "ok"},
      {"https://localhost:" + std::to_string(tls.port()), tlsUrl, "tls"},
      {"http://" + closed, plainUrl, ""},
      {"socks5h://" + closed, tlsUrl, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy + " " + c.url);
    NetworkSettings settings;
    settings.proxy = c.proxy;
    // The servers' certificate and the TLS proxy's, as one bundle.
    settings.caPem = certificate.CertificatePem() + tls.certificatePem();
    Transfer transfer(settings);
    std::string received;
    curl_easy_setopt(transfer.handle(), CURLOPT_URL, c.url.c_str());
    curl_easy_setopt(transfer.handle(), CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(transfer.handle(), CURLOPT_WRITEDATA, &received);
    const CURLcode result = transfer.Perform();
    EXPECT_EQ(result == CURLE_OK, !c.body.empty()) << curl_easy_strerror(result);
    EXPECT_EQ(received, c.body);
    // The HTTP proxy forwards a plain request itself and says so; directly, nobody does.
    if (c.url == plainUrl && c.proxy.empty()) {
      EXPECT_FALSE(server.Last().HasHeader("Via"));
    }
    if (c.url == plainUrl && c.proxy.starts_with("http") && !c.body.empty()) {
      EXPECT_NE(server.Last().Header("Via").find("tinyproxy"), std::string::npos);
    }
  }
}
#endif  // _WIN32

TEST_F(TransferTest, CookieStoreOnlyWhenAskedFor) {
  WireServer server([](const WireRequest& r) {
    std::vector<std::string> headers;
    if (r.target == "/jar/set") headers = {"Set-Cookie: t=1; path=/jar"};
    return WireReply{HttpResponse(200, "OK", headers, "ok")};
  });
  auto get = [&](const std::string& path, bool useStore) {
    Transfer transfer;
    if (useStore) transfer.UseCookieStore();
    std::string sink;
    curl_easy_setopt(transfer.handle(), CURLOPT_URL, server.Url(path).c_str());
    curl_easy_setopt(transfer.handle(), CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(transfer.handle(), CURLOPT_WRITEDATA, &sink);
    EXPECT_EQ(transfer.Perform(), CURLE_OK);
    return server.Last().Header("Cookie");
  };
  get("/jar/set", false);
  EXPECT_EQ(get("/jar/check", true), "");
  get("/jar/set", true);
  EXPECT_EQ(get("/jar/check", false), "");
  EXPECT_EQ(get("/jar/check", true), "t=1");
}

}  // namespace
}  // namespace ombrik
