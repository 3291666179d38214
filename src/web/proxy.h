// Which way a request takes to its host: the proxy the user named, the one the environment or
// the system chooses for the host, or direct.
#pragma once

#include <string>
#include <string_view>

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

// The proxy as it may be shown or logged: a password in it is replaced by "***".
std::string ProxyForDisplay(const std::string& proxy);

// The list of hosts libcurl keeps direct on a redirect of a request that took `route`.
std::string DirectHostsFor(const NetworkSettings& network, const ProxyRoute& route);

}  // namespace ombrik
