/*
 * Chooses the proxy, if any, for each request URL and builds the direct-host list given to curl.
 * ChooseProxy prefers a named proxy, then the environment's per-scheme proxies, then the system
 * callback, after sending loopback and no_proxy hosts direct. SystemProxyFor fits that callback:
 * it asks the platform for an automatic proxy list, or else applies the manual proxy and bypass
 * settings. ProxyFromList and BypassListMatches read the semicolon-separated lists of Internet
 * Options, and ProxyForDisplay masks a proxy's password.
 */
#include "web/proxy.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "text/ascii.h"

namespace ombrik {
namespace {

// Heads every direct-host list except under a named proxy; see DirectHostsFor.
constexpr const char* kLoopbackHosts = "localhost,127.0.0.0/8,::1";

// Calls `each` with every non-empty item of `list` between any of `separators`; true as soon as
// one answers true.
template <typename Each>
bool AnyItem(std::string_view list, const char* separators, Each each) {
  std::size_t i = 0;
  while (i < list.size()) {
    // Past the last separator find_first_of answers npos; the min turns that into the list's end,
    // and i = end + 1 then ends the loop.
    const std::size_t end = std::min(list.find_first_of(separators, i), list.size());
    // end > i skips the empty items left by adjacent separators.
    if (end > i && each(list.substr(i, end - i))) return true;
    i = end + 1;
  }
  return false;
}

// '*' stands for any run of characters.
bool Glob(std::string_view pattern, std::string_view text) {
  // Backtracking match: star marks the last '*' and resume the text position it last stood for; on
  // a mismatch the star takes one more character. Example: "*.b.com" against "a.b.com" lets the
  // star take "a". Case-sensitive, so callers lower-case both sides.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars may match nothing, but the whole pattern must be used.
  return p == pattern.size();
}

// Internet Options separate the items of a list with semicolons, and accept commas and spaces.
constexpr const char* kSystemListSeparators = "; ,\t\r\n";

// Lower-cased, without IPv6 brackets or a final dot.
std::string PlainHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return AsciiLower(host);
}

std::optional<std::array<int, 4>> Ipv4(std::string_view s) {
  std::array<int, 4> parts{};
  std::size_t i = 0;
  for (int& part : parts) {
    if (&part != parts.data()) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
    const std::size_t start = i;
    part = 0;
    // A fourth digit ends the part, and then fails the dot or end test.
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && i - start < 3)
      part = part * 10 + (s[i++] - '0');
    if (i == start || part > 255) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  return parts;
}

std::uint32_t Bits(const std::array<int, 4>& a) {
  return (static_cast<std::uint32_t>(a[0]) << 24) | (static_cast<std::uint32_t>(a[1]) << 16) |
         (static_cast<std::uint32_t>(a[2]) << 8) | static_cast<std::uint32_t>(a[3]);
}

// An address of either family, which only matches an address in the list.
bool IsAddress(const std::string& host) { return Ipv4(host) || host.find(':') != std::string::npos; }

// Tests one lower-cased no_proxy entry against a plain host: "*", an IPv4 range, an exact address,
// or a name matching itself and any name below it.
bool EntryMatches(std::string entry, const std::string& host) {
  if (entry == "*") return true;
  if (entry.size() >= 2 && entry.front() == '[') {
    const std::size_t close = entry.find(']');
    if (close != std::string::npos) entry = entry.substr(1, close - 1);  // any port after it goes
  }
  if (const std::size_t slash = entry.find('/'); slash != std::string::npos) {
    const auto network = Ipv4(std::string_view(entry).substr(0, slash));
    const auto address = Ipv4(host);
    const std::string length = entry.substr(slash + 1);
    // The prefix length must be one or two digits, at most 32; any other form, or a host that is
    // not IPv4, matches nothing.
    if (!network || !address || length.empty() || length.size() > 2 ||
        !std::all_of(length.begin(), length.end(), [](unsigned char c) { return std::isdigit(c); })) {
      return false;
    }
    const int bits = std::stoi(length);
    if (bits > 32) return false;
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (Bits(*network) & mask) == (Bits(*address) & mask);
  }
  // An address host matches only the same address written the same way; names never match it.
  if (IsAddress(host)) return entry == host;
  // A name, maybe with a port (which curl would not read; others do) or a leading "*." or ".".
  if (std::count(entry.begin(), entry.end(), ':') == 1) entry.erase(entry.find(':'));
  if (entry.starts_with("*.")) entry.erase(0, 2);
  if (entry.starts_with('.')) entry.erase(0, 1);
  if (!entry.empty() && entry.back() == '.') entry.pop_back();
  if (entry.empty()) return false;
  // A suffix match needs a dot before it, so "b.com" takes "a.b.com" but not "ab.com".
  return host == entry ||
         (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.');
}

struct UrlStart {
  std::string scheme;
  std::string host;
  int port = 0;
};

// Any failure leaves the fields empty or 0, and callers go direct when the host is empty.
// CURLU_DEFAULT_PORT supplies the scheme's port when the URL names none.
UrlStart Parse(const std::string& url) {
  UrlStart start;
  CURLU* parts = curl_url();
  if (!parts) return start;
  if (curl_url_set(parts, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(parts, CURLUPART_SCHEME, &text, 0) == CURLUE_OK) start.scheme = AsciiLower(text);
    curl_free(text);
    text = nullptr;
    if (curl_url_get(parts, CURLUPART_HOST, &text, 0) == CURLUE_OK) start.host = PlainHost(text);
    curl_free(text);
    text = nullptr;
    if (curl_url_get(parts, CURLUPART_PORT, &text, CURLU_DEFAULT_PORT) == CURLUE_OK) start.port = std::atoi(text);
    curl_free(text);
  }
  curl_url_cleanup(parts);
  return start;
}

}  // namespace

// The host is compared as text, so both spellings of the IPv6 loopback are listed; any IPv4
// address starting with 127 counts.
bool IsLoopbackHost(std::string_view host) {
  const std::string plain = PlainHost(host);
  if (plain == "localhost" || plain.ends_with(".localhost") || plain == "::1" || plain == "0:0:0:0:0:0:0:1") {
    return true;
  }
  const auto address = Ipv4(plain);
  return address && (*address)[0] == 127;
}

bool NoProxyMatches(std::string_view list, std::string_view host) {
  const std::string plain = PlainHost(host);
  if (plain.empty()) return false;
  // Entries are split on commas, spaces and tabs, lower-cased and tested one by one.
  return AnyItem(list, ", \t", [&plain](std::string_view entry) { return EntryMatches(AsciiLower(entry), plain); });
}

// Reads lists such as "http=h:1;https=h:2" or a bare "h:3". The entry for the scheme wins, then
// the first bare entry, then a socks entry; each kind keeps its first occurrence, and entries with
// an empty address are skipped.
std::string ProxyFromList(std::string_view list, std::string_view scheme) {
  const std::string wanted = AsciiLower(scheme);
  std::string forAll, forScheme, socks;
  AnyItem(list, kSystemListSeparators, [&](std::string_view item) {
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      if (forAll.empty()) forAll = item;
      return false;
    }
    const std::string protocol = AsciiLower(item.substr(0, equals));
    const std::string_view address = item.substr(equals + 1);
    if (address.empty()) return false;
    if (protocol == wanted && forScheme.empty()) forScheme = address;
    if (protocol == "socks" && socks.empty()) socks = address;
    return false;
  });
  if (!forScheme.empty()) forAll = forScheme;
  if (forAll.empty()) {
    // Internet Options' socks entry is a SOCKS 4 server, for what has no proxy of its own.
    if (!socks.empty()) return "socks4a://" + socks;
    return {};
  }
  // A proxy written without a scheme is taken as http.
  return forAll.find("://") == std::string::npos ? "http://" + forAll : forAll;
}

bool BypassListMatches(std::string_view list, std::string_view scheme, std::string_view host, int port) {
  std::string name = AsciiLower(host);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  const std::string wanted = AsciiLower(scheme);
  const std::string lowerList = AsciiLower(list);
  return AnyItem(lowerList, kSystemListSeparators, [&](std::string_view item) {
    if (item == "<local>") return name.find_first_of(".:") == std::string::npos;
    if (const std::size_t at = item.find("://"); at != std::string_view::npos) {
      if (item.substr(0, at) != wanted) return false;
      item.remove_prefix(at + 3);
    }
    // host:port; an IPv6 address has more than one colon.
    const std::size_t colon = item.rfind(':');
    // Example: "*.b.com:8080" with host a.b.com and port 8080 is matched against "a.b.com:8080".
    if (colon != std::string_view::npos && item.find(':') == colon)
      return Glob(item, name + ":" + std::to_string(port));
    if (item.size() >= 2 && item.front() == '[' && item.back() == ']') item = item.substr(1, item.size() - 2);
    return Glob(item, name);
  });
}

std::string SystemProxyFor(const platform::SystemProxySettings& settings, const std::string& url) {
  const UrlStart start = Parse(url);
  if (start.host.empty()) return {};
  // An automatic list overrides the manual settings, and the bypass list is not consulted for it.
  if (const std::optional<std::string> automatic = platform::AutomaticProxyList(url)) {
    return ProxyFromList(*automatic, start.scheme);
  }
  if (settings.proxy.empty() || BypassListMatches(settings.bypass, start.scheme, start.host, start.port)) return {};
  return ProxyFromList(settings.proxy, start.scheme);
}

ProxyRoute ChooseProxy(const NetworkSettings& network, const std::string& url) {
  // A named proxy applies to every host, loopback included, and ignores no_proxy.
  if (!network.proxy.empty()) return {network.proxy, ProxySource::Named};
  const ProxyRoutes& routes = network.routes;
  // Any environment proxy shuts out the system callback entirely, even for a scheme whose entry is
  // empty.
  const bool fromEnvironment = !routes.http.empty() || !routes.https.empty();
  if (!fromEnvironment && !routes.system) return {};
  const UrlStart start = Parse(url);
  // A proxy elsewhere cannot reach this machine's own services.
  if (start.host.empty() || IsLoopbackHost(start.host) || NoProxyMatches(routes.noProxy, start.host)) return {};
  if (fromEnvironment) {
    // Every scheme other than https uses the http entry.
    const std::string& proxy = start.scheme == "https" ? routes.https : routes.http;
    if (proxy.empty()) return {};
    return {proxy, ProxySource::Environment};
  }
  std::string proxy = routes.system(url);
  if (proxy.empty()) return {};
  return {std::move(proxy), ProxySource::System};
}

// A named proxy gets no direct hosts, just as ChooseProxy sends even loopback through it;
// otherwise loopback plus no_proxy.
std::string DirectHostsFor(const NetworkSettings& network, const ProxyRoute& route) {
  if (route.source == ProxySource::Named) return "";
  std::string hosts = kLoopbackHosts;
  if (!network.routes.noProxy.empty()) hosts += "," + network.routes.noProxy;
  return hosts;
}

std::string ProxyForDisplay(const std::string& proxy) {
  const std::size_t scheme = proxy.find("://");
  const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t end = std::min(proxy.find('/', start), proxy.size());
  // Searching back from the path takes the last '@', so an '@' inside the password stays hidden.
  const std::size_t at = proxy.rfind('@', end);
  if (at == std::string::npos || at < start) return proxy;
  const std::size_t colon = proxy.find(':', start);
  if (colon == std::string::npos || colon > at) return proxy;
  return proxy.substr(0, colon + 1) + "***" + proxy.substr(at);
}

}  // namespace ombrik
