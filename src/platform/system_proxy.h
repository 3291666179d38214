// The proxy the user set for the whole system, as a browser finds it. Windows: the user's
// Internet Settings (Settings > Network > Proxy, or Internet Options): the manual proxy with its
// bypass list, an automatic configuration script, or auto-detection, the last two resolved by
// WinHTTP. POSIX has no such setting (the environment's variables speak there).
#pragma once

#include <string>
#include <string_view>

namespace ombrik::platform {

// Whether the user set a system proxy of any kind, read once per process.
bool SystemProxySet();

// The proxy for a request to `url`, "scheme://host:port", or empty for a direct connection.
// Answers are kept per scheme, host and port for the life of the process; a script or
// auto-detection that fails leaves the manual proxy, if any, else a direct connection.
std::string SystemProxyFor(const std::string& url);

// Internet Options' texts, read the same on every system.
// The proxy a list gives a scheme ("host:port", "a:1;b:2", "http=a:1;https=b:2;socks=c:3"), as a
// URL libcurl takes ("http://a:1"); empty: direct.
std::string ProxyFromList(std::string_view list, std::string_view scheme);
// Whether a bypass list sends a host direct: entries [scheme://]host[:port] with '*' for any
// characters, case aside, and <local> for a name without a dot.
bool BypassListMatches(std::string_view list, std::string_view scheme, std::string_view host, int port);

}  // namespace ombrik::platform
