#include "frontend/settings.h"

#include <chrono>
#include <cstdlib>

namespace ombrik {

std::optional<std::string> ProcessVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

RunSettings MakeRunSettings(const SettingsOptions& options, int defaultRetries, const Environment& environment) {
  const auto variable = [&environment](const char* name) { return environment(name).value_or(""); };
  RunSettings settings;
  settings.apiOrigin = options.apiOrigin.value_or(variable("OMBRIK_API_ORIGIN"));
  settings.network.caFile = options.caFile.value_or(variable("OMBRIK_CA_FILE"));
  settings.network.verifyCertificates = !options.insecure && variable("OMBRIK_INSECURE") != "1";
  if (options.timeoutSeconds) {
    settings.network.connectTimeout = settings.network.stallTimeout = std::chrono::seconds(*options.timeoutSeconds);
  }
  settings.retry.retries = options.retries.value_or(defaultRetries);
  settings.network.proxy = options.proxy.value_or("");
  return settings;
}

std::optional<SyncPaths> MakeSyncPaths(const Environment& environment) {
  const auto base = [&](const char* variable, const char* underHome) -> std::optional<std::filesystem::path> {
    if (const auto value = environment(variable); value && !value->empty() && value->front() == '/') return *value;
    if (const auto home = environment("HOME"); home && !home->empty() && home->front() == '/') {
      return std::filesystem::path(*home) / underHome;
    }
    return std::nullopt;
  };
  const auto config = base("XDG_CONFIG_HOME", ".config");
  const auto state = base("XDG_STATE_HOME", ".local/state");
  if (!config || !state) return std::nullopt;
  SyncPaths paths;
  paths.subscriptions = *config / "ombrik" / "subscriptions.toml";
  paths.stateFolder = *state / "ombrik";
  paths.stateDatabase = paths.stateFolder / "state.sqlite";
  return paths;
}

}  // namespace ombrik
