// The proxy the user set for the whole system, as Windows keeps it (Settings > Network > Proxy,
// or Internet Options): the manual proxy with its bypass list, an automatic configuration script,
// or auto-detection, the last two resolved by WinHTTP. Handed over in the user's own words; how
// they are read is the web layer's (web/proxy.h). POSIX has no such setting (the environment's
// variables speak there).
#pragma once

#include <optional>
#include <string>

namespace ombrik::platform {

struct SystemProxySettings {
  bool autoDetect = false;
  std::string script;  // the automatic configuration script's URL
  std::string proxy;   // "host:port", or "http=host:port;https=host:port;socks=host:port"
  std::string bypass;  // "*.corp.example;10.*;<local>"

  bool any() const { return autoDetect || !script.empty() || !proxy.empty(); }
};

// The user's settings, read once per process.
const SystemProxySettings& UserProxySettings();

// What the automatic configuration script or auto-detection gives a request to `url`: a proxy
// list as SystemProxySettings::proxy holds one, empty for direct; nullopt when neither can answer
// (which then holds for the rest of the process: it fails the same for every host, and slowly).
// Answers are kept per scheme, host and port.
std::optional<std::string> AutomaticProxyList(const std::string& url);

}  // namespace ombrik::platform
