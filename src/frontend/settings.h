// The one place where what a user said (a command line's options, the environment) becomes the
// settings of the runs; the core itself reads no environment.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "web/network_settings.h"
#include "web/retry.h"

namespace ombrik {

// What the runs are told.
struct RunSettings {
  std::string apiOrigin;  // scheme://host[:port] of the album track service; empty: built in
  NetworkSettings network;
  RetryPolicy retry;
};

// What a command line may say; what it leaves unset comes from the environment, then from the
// defaults.
struct SettingsOptions {
  std::optional<std::string> apiOrigin;  // else OMBRIK_API_ORIGIN
  std::optional<std::string> caFile;     // else OMBRIK_CA_FILE
  bool insecure = false;                 // or OMBRIK_INSECURE=1
  std::optional<int> timeoutSeconds;     // connecting, and a transfer that receives nothing
  std::optional<int> retries;            // else the front end's default
  // For every request, loopback included; "" for none at all. Unset: the environment's
  // https_proxy, http_proxy, all_proxy and no_proxy (either case), else the system's setting.
  std::optional<std::string> proxy;
};

// A variable's value, nullopt when it is not set.
using Environment = std::function<std::optional<std::string>(const char* name)>;
// The process's own environment.
std::optional<std::string> ProcessVariable(const char* name);

// The system's proxy for a URL ("scheme://host:port"), empty for direct.
using SystemProxyLookup = std::function<std::string(const std::string& url)>;
// The user's system proxy setting (platform/system_proxy.h); null when there is none.
SystemProxyLookup SystemProxies();

RunSettings MakeRunSettings(const SettingsOptions& options, int defaultRetries,
                            const Environment& environment = ProcessVariable,
                            const SystemProxyLookup& system = SystemProxies());

// Where the subscriptions and what sync learned are kept (platform/user_folders.h): on Linux by
// the XDG base directories, $XDG_CONFIG_HOME/ombrik/subscriptions.toml (default ~/.config) and
// $XDG_STATE_HOME/ombrik/ (default ~/.local/state), where a variable that is empty or not an
// absolute path counts as unset; on Windows %APPDATA%\Ombrik\subscriptions.toml and
// %LOCALAPPDATA%\Ombrik\.
struct SyncPaths {
  std::filesystem::path subscriptions;
  std::filesystem::path stateFolder;
  std::filesystem::path stateDatabase;  // in stateFolder
};
// Nullopt when neither the variables nor HOME say where.
std::optional<SyncPaths> MakeSyncPaths(const Environment& environment = ProcessVariable);

}  // namespace ombrik
