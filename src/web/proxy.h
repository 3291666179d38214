// Which way a request takes to its host: the proxy the user named, the one the environment or
// the system chooses for the host, or direct.
#pragma once

#include <string>
#include <string_view>

#include "platform/system_proxy.h"
#include "web/network_settings.h"

namespace ombrik {

// The named proxy when there is one, for every host; else, for a host that is not loopback,
// the environment's proxy for the URL's scheme unless no_proxy lists the host, or the system's
// when the environment names none; else direct.
ProxyRoute ChooseProxy(const NetworkSettings& network, const std::string& url);

// Whether curl's reading of a no_proxy list sends `host` (a name, or an address, IPv6 with or
// without brackets) direct.
bool NoProxyMatches(std::string_view list, std::string_view host);

// localhost and the names under it, 127.0.0.0/8 and ::1.
bool IsLoopbackHost(std::string_view host);

// The system's proxy for a request to `url` under the user's settings: the automatic script's or
// detection's answer where there is one, else the manual proxy unless the bypass list sends the
// host direct; empty for direct.
std::string SystemProxyFor(const platform::SystemProxySettings& settings, const std::string& url);

// Internet Options' texts, read the same on every system.
// The proxy a list gives a scheme ("host:port", "a:1;b:2", "http=a:1;https=b:2;socks=c:3"), as a
// URL libcurl takes ("http://a:1"); empty: direct.
std::string ProxyFromList(std::string_view list, std::string_view scheme);
// Whether a bypass list sends a host direct: entries [scheme://]host[:port] with '*' for any
// characters, case aside, and <local> for a name without a dot.
bool BypassListMatches(std::string_view list, std::string_view scheme, std::string_view host, int port);

// The proxy as it may be shown or logged: a password in it is replaced by "***".
std::string ProxyForDisplay(const std::string& proxy);

// The list of hosts libcurl keeps direct on a redirect of a request that took `route`.
std::string DirectHostsFor(const NetworkSettings& network, const ProxyRoute& route);

}  // namespace ombrik
