// Which way each request takes: the named proxy, the environment's or the system's for its
// host, or direct; and real transfers taking it, a recording proxy on loopback telling which
// requests came through it.
#include "web/proxy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/transfer.h"
#include "wire_server.h"

namespace ombrik {
namespace {

using testing::HttpResponse;
using testing::WireReply;
using testing::WireRequest;
using testing::WireServer;

NetworkSettings FromEnvironment(std::string http, std::string https, std::string noProxy = "") {
  NetworkSettings network;
  network.routes.http = std::move(http);
  network.routes.https = std::move(https);
  network.routes.noProxy = std::move(noProxy);
  return network;
}

TEST(ProxyChoice, NamedThenEnvironmentThenSystem) {
  int systemAsked = 0;
  NetworkSettings system;
  system.routes.system = [&systemAsked](const std::string& url) -> std::string {
    ++systemAsked;
    return url.find("intranet") != std::string::npos ? "" : "http://corp:8080";
  };
  system.routes.noProxy = "skip.example";
  NetworkSettings named = FromEnvironment("http://env:1", "http://env:2");
  named.proxy = "socks5h://named:1080";

  const struct {
    const char* name;
    const NetworkSettings& network;
    std::string url;
    std::string proxy;
    ProxySource source;
  } cases[] = {
      {"named: every host", named, "https://a.example/x", "socks5h://named:1080", ProxySource::Named},
      {"named: loopback too", named, "http://127.0.0.1:8/x", "socks5h://named:1080", ProxySource::Named},
      {"nothing set", NetworkSettings{}, "https://a.example/x", "", ProxySource::Direct},
      {"https_proxy", FromEnvironment("", "http://p:3128"), "https://a.example/x", "http://p:3128",
       ProxySource::Environment},
      {"https_proxy does not carry http", FromEnvironment("", "http://p:3128"), "http://a.example/x", "",
       ProxySource::Direct},
      {"http_proxy", FromEnvironment("http://h:1", "http://s:2"), "HTTP://A.example:81/x", "http://h:1",
       ProxySource::Environment},
      {"no_proxy name and the names under it", FromEnvironment("http://h:1", "http://s:2", "example.org"),
       "https://cdn.example.org/x", "", ProxySource::Direct},
      {"no_proxy leaves other names", FromEnvironment("http://h:1", "http://s:2", "example.org"),
       "https://badexample.org/x", "http://s:2", ProxySource::Environment},
      {"loopback direct", FromEnvironment("http://h:1", "http://s:2"), "http://127.0.0.2:5/x", "", ProxySource::Direct},
      {"localhost direct", FromEnvironment("http://h:1", "http://s:2"), "http://localhost:5/x", "",
       ProxySource::Direct},
      {"::1 direct", FromEnvironment("http://h:1", "http://s:2"), "http://[::1]:5/x", "", ProxySource::Direct},
      {"system", system, "https://a.example/x", "http://corp:8080", ProxySource::System},
      {"system says direct", system, "https://intranet.example/x", "", ProxySource::Direct},
      {"no_proxy before the system", system, "https://skip.example/x", "", ProxySource::Direct},
      {"the system is not asked for loopback", system, "http://localhost:5/x", "", ProxySource::Direct},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProxyRoute route = ChooseProxy(c.network, c.url);
    EXPECT_EQ(route.proxy, c.proxy);
    EXPECT_EQ(route.source, c.source);
  }
  EXPECT_EQ(systemAsked, 2);
}

TEST(ProxyChoice, NoProxyListsAsCurlReadsThem) {
  const struct {
    std::string list;
    std::string host;
    bool direct;
  } cases[] = {
      {"*", "any.example", true},
      {"example.com", "example.com", true},
      {"example.com", "a.b.example.com", true},
      {"example.com", "notexample.com", false},
      {".example.com", "a.example.com", true},
      {".example.com", "example.com", true},
      {"*.example.com", "a.example.com", true},
      {"other.net, Example.COM", "www.example.com", true},
      {"other.net example.com", "www.example.com", true},
      {"example.com:8080", "example.com", true},
      {"10.0.0.0/8", "10.20.30.40", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.7", "192.168.1.7", true},
      {"192.168.1.7", "192.168.1.70", false},
      {"[2001:db8::1]", "[2001:db8::1]", true},
      {"2001:db8::1", "2001:db8::1", true},
      {"example.com", "example.com.", true},
      {"", "example.com", false},
      {",,", "example.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list + " / " + c.host);
    EXPECT_EQ(NoProxyMatches(c.list, c.host), c.direct);
  }
}

// How Internet Options' proxy and bypass lists are read, as the system hands them over.
TEST(SystemProxy, TheProxyListGivesEachSchemeItsProxy) {
  const struct {
    std::string list;
    std::string scheme;
    std::string proxy;
  } cases[] = {
      {"proxy.corp:8080", "https", "http://proxy.corp:8080"},
      {"proxy.corp:8080", "http", "http://proxy.corp:8080"},
      {"http=h.corp:1;https=s.corp:2", "https", "http://s.corp:2"},
      {"http=h.corp:1;https=s.corp:2", "http", "http://h.corp:1"},
      {"HTTPS=s.corp:2", "https", "http://s.corp:2"},
      {"ftp=f.corp:21", "https", ""},
      {"ftp=f.corp:21;socks=s.corp:1080", "https", "socks4a://s.corp:1080"},
      {"https=https://s.corp:443", "https", "https://s.corp:443"},
      {"a.corp:1; b.corp:2", "http", "http://a.corp:1"},
      {"", "http", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list + " " + c.scheme);
    EXPECT_EQ(ProxyFromList(c.list, c.scheme), c.proxy);
  }
}

TEST(SystemProxy, TheBypassListAsInternetOptionsReadsIt) {
  const struct {
    std::string list;
    std::string host;
    int port;
    bool direct;
    std::string scheme = "https";
  } cases[] = {
      {"<local>", "intranet", 80, true, "http"},
      {"<local>", "intranet.corp", 80, false, "http"},
      {"<local>", "10.0.0.1", 80, false, "http"},
      {"*.corp.example", "files.corp.example", 443, true},
      {"*.corp.example", "corp.example", 443, false},
      {"corp.example", "files.corp.example", 443, false},
      {"10.*", "10.1.2.3", 443, true},
      {"10.*", "110.1.2.3", 443, false},
      {"*.CORP.example", "Files.Corp.Example", 443, true},
      {"a.test; *.corp.example ;<local>", "x.corp.example", 443, true},
      {"a.test:8443", "a.test", 8443, true},
      {"a.test:8443", "a.test", 443, false},
      {"https://a.test", "a.test", 443, true},
      {"http://a.test", "a.test", 443, false},
      {"[2001:db8::1]", "[2001:db8::1]", 443, true},
      {"<-loopback>", "other.example", 443, false},
      {"", "a.test", 443, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list + " / " + c.host + ":" + std::to_string(c.port));
    EXPECT_EQ(BypassListMatches(c.list, c.scheme, c.host, c.port), c.direct);
  }
}

TEST(ProxyChoice, APasswordIsNeverShown) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://proxy:3128", "http://proxy:3128"},
      {"http://user:s3cret@proxy:3128", "http://user:***@proxy:3128"},
      {"socks5h://u:p:q@proxy:1080/", "socks5h://u:***@proxy:1080/"},
      {"user:pa@ss@proxy:3128", "user:***@proxy:3128"},
      {"http://user@proxy:3128", "http://user@proxy:3128"},
  };
  for (const auto& [proxy, shown] : cases) EXPECT_EQ(ProxyForDisplay(proxy), shown);
}

size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

TEST(ProxyChoice, RequestsTakeTheWayChosenForTheirHost) {
  WireServer origin([](const WireRequest&) { return WireReply{HttpResponse(200, "OK", {}, "direct")}; });
  WireServer proxy([](const WireRequest&) { return WireReply{HttpResponse(200, "OK", {}, "proxied")}; });
  const std::string port = std::to_string(origin.port());
  // A name only this test resolves (to the origin): directly it reaches the origin, through
  // the proxy only the proxy's record shows it.
  const std::string named = "http://album.test:" + port + "/page";
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());

  NetworkSettings environment = FromEnvironment(proxyUrl, proxyUrl);
  NetworkSettings bypassed = FromEnvironment(proxyUrl, proxyUrl, "localhost,.test");
  NetworkSettings everything;
  everything.proxy = proxyUrl;
  NetworkSettings system;
  system.routes.system = [&proxyUrl](const std::string&) { return proxyUrl; };
  NetworkSettings none;

  const struct {
    const char* name;
    NetworkSettings& network;
    std::string url;
    std::string body;
  } cases[] = {
      {"the environment's proxy", environment, named, "proxied"},
      {"a host no_proxy lists", bypassed, named, "direct"},
      {"the system's proxy", system, named, "proxied"},
      {"none", none, named, "direct"},
      {"loopback, the environment's proxy set", environment, origin.Url("/page"), "direct"},
      {"loopback through the named proxy", everything, origin.Url("/page"), "proxied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ProxyRoute> told;
    c.network.onProxyRoute = [&told](const std::string&, const ProxyRoute& route) { told.push_back(route); };
    Transfer transfer(c.network);
    ASSERT_NE(transfer.handle(), nullptr);
    transfer.SetUrl(c.url);
    curl_slist* resolve = curl_slist_append(nullptr, ("album.test:" + port + ":127.0.0.1").c_str());
    curl_easy_setopt(transfer.handle(), CURLOPT_RESOLVE, resolve);
    std::string body;
    curl_easy_setopt(transfer.handle(), CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(transfer.handle(), CURLOPT_WRITEDATA, &body);
    EXPECT_EQ(transfer.Perform(), CURLE_OK);
    curl_slist_free_all(resolve);
    EXPECT_EQ(body, c.body);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].proxy.empty(), c.body == "direct");
    if (c.body == "proxied") {
      EXPECT_EQ(proxy.Last().target, c.url);
    }
  }
}

}  // namespace
}  // namespace ombrik
