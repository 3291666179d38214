/*
 * Turns a command line's options and the environment into run settings and sync folder paths.
 * MakeRunSettings takes each option when given, else the matching OMBRIK_ variable, else a
 * default. Proxy routing comes from the proxy option alone when it is set. Otherwise it comes from
 * the environment's proxy variables, and the system lookup is used only when those name neither an
 * http nor an https proxy. The environment and the system lookup arrive as functions, so callers
 * can pass their own.
 */
#include "frontend/settings.h"

#include <chrono>
#include <cstdlib>
#include <initializer_list>

#include "platform/system_proxy.h"
#include "platform/user_folders.h"
#include "web/proxy.h"

namespace ombrik {
namespace {

// The first of the variables that is set and not empty, as curl, wget and yt-dlp read them: the
// lower-case name before the upper-case one.
std::string FirstSet(const Environment& environment, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    // An empty variable counts as unset, so "http_proxy=" falls through to HTTP_PROXY.
    if (auto value = environment(name); value && !value->empty()) return *value;
  }
  return {};
}

ProxyRoutes ProxyRoutesFrom(const Environment& environment, const SystemProxyLookup& system) {
  ProxyRoutes routes;
  const std::string all = FirstSet(environment, {"all_proxy", "ALL_PROXY"});
  routes.http = FirstSet(environment, {"http_proxy", "HTTP_PROXY"});
  routes.https = FirstSet(environment, {"https_proxy", "HTTPS_PROXY"});
  // all_proxy fills only the scheme left empty: with https_proxy=a and all_proxy=b, http gets b
  // and https keeps a.
  if (routes.http.empty()) routes.http = all;
  if (routes.https.empty()) routes.https = all;
  routes.noProxy = FirstSet(environment, {"no_proxy", "NO_PROXY"});
  // The environment, where it names a proxy, speaks for the whole process.
  if (routes.http.empty() && routes.https.empty()) routes.system = system;
  return routes;
}

}  // namespace

SystemProxyLookup SystemProxies() {
  const platform::SystemProxySettings& settings = platform::UserProxySettings();
  // A null lookup leaves routes.system empty in ProxyRoutesFrom, so no system proxy is consulted.
  if (!settings.any()) return nullptr;
  return [&settings](const std::string& url) { return SystemProxyFor(settings, url); };
}

std::optional<std::string> ProcessVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

RunSettings MakeRunSettings(const SettingsOptions& options, int defaultRetries, const Environment& environment,
                            const SystemProxyLookup& system) {
  const auto variable = [&environment](const char* name) { return environment(name).value_or(""); };
  RunSettings settings;
  // An option given as an empty string still wins over the variable, since only an unset optional
  // falls back.
  settings.apiOrigin = options.apiOrigin.value_or(variable("OMBRIK_API_ORIGIN"));
  settings.network.caFile = options.caFile.value_or(variable("OMBRIK_CA_FILE"));
  // Only the exact text "1" counts; OMBRIK_INSECURE=true leaves verification on.
  settings.network.verifyCertificates = !options.insecure && variable("OMBRIK_INSECURE") != "1";
  if (options.timeoutSeconds) {
    // One option sets both timeouts; when it is unset, both keep NetworkSettings' defaults.
    settings.network.connectTimeout = settings.network.stallTimeout = std::chrono::seconds(*options.timeoutSeconds);
  }
  settings.retry.retries = options.retries.value_or(defaultRetries);
  // A given proxy, even "", replaces the environment and system routes entirely.
  if (options.proxy) {
    settings.network.proxy = *options.proxy;
  } else {
    settings.network.routes = ProxyRoutesFrom(environment, system);
  }
  return settings;
}

std::optional<SyncPaths> MakeSyncPaths(const Environment& environment) {
  const auto folders = platform::ProgramFolders(environment);
  // No known config or state folder means no paths at all, not partial ones.
  if (!folders) return std::nullopt;
  SyncPaths paths;
  paths.subscriptions = folders->config / "subscriptions.toml";
  paths.stateFolder = folders->state;
  paths.stateDatabase = paths.stateFolder / "state.sqlite";
  return paths;
}

}  // namespace ombrik
