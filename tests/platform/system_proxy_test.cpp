// How Internet Options' proxy and bypass lists are read: the Windows half hands them over as the
// user typed them.
#include <gtest/gtest.h>

#include <string>

#include "platform/system_proxy.h"

namespace ombrik::platform {
namespace {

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
    // Names the list and scheme in a failure, since every case shares one EXPECT.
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
    // The scheme defaults to https, so only the cases that need http name it.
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

}  // namespace
}  // namespace ombrik::platform
