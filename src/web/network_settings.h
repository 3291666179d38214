// How the program talks to the network: one value that each front end builds from its options
// and environment and hands to the runs. The core reads no environment of its own.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace ombrik {

// Which rule chose a request's way.
enum class ProxySource { Direct, Named, Environment, System };

// The way one request takes: through `proxy` ("scheme://[user:password@]host:port"), or direct
// when it is empty.
struct ProxyRoute {
  std::string proxy;
  ProxySource source = ProxySource::Direct;
};

// The proxies a front end found in the environment or the system, chosen per request URL when
// the user named none. Loopback hosts always go direct through these.
struct ProxyRoutes {
  // For http:// and https:// requests (all_proxy where a scheme has none of its own).
  std::string http;
  std::string https;
  // Hosts reached directly, as curl reads no_proxy: names separated by commas, each matching
  // itself and the names under it; addresses and IPv4 ranges (10.0.0.0/8); "*" for all.
  std::string noProxy;
  // Asked when the environment names no proxy: the system's proxy for a URL, empty for direct.
  std::function<std::string(const std::string& url)> system;
};

struct NetworkSettings {
  // Longest wait for a connection (TCP and TLS set-up).
  std::chrono::milliseconds connectTimeout{60'000};
  // Longest time without receiving a byte before a transfer counts as failed; a transfer that
  // moves less than 16 bytes a second over such a period fails as well.
  std::chrono::milliseconds stallTimeout{60'000};
  // Server certificates are checked against the system's store. Turning this off is the
  // user's explicit choice (--insecure, OMBRIK_INSECURE=1).
  bool verifyCertificates = true;
  // A PEM certificate or bundle trusted besides the system's store: as a file, or as text.
  std::string caFile;
  std::string caPem;
  // A proxy for every request, loopback included, "scheme://host:port" with the scheme http,
  // https, socks5 or socks5h (names resolved by the proxy); empty: `routes` decide.
  std::string proxy;
  // Empty: direct.
  ProxyRoutes routes;
  // Told the way of every request, for a front end that shows it (from the transfer's thread).
  std::function<void(const std::string& url, const ProxyRoute& route)> onProxyRoute;
};

}  // namespace ombrik
