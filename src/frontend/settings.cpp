#include "frontend/settings.h"

#include <chrono>
#include <cstdlib>

#include "platform/user_folders.h"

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
  const auto folders = platform::ProgramFolders(environment);
  if (!folders) return std::nullopt;
  SyncPaths paths;
  paths.subscriptions = folders->config / "subscriptions.toml";
  paths.stateFolder = folders->state;
  paths.stateDatabase = paths.stateFolder / "state.sqlite";
  return paths;
}

}  // namespace ombrik
