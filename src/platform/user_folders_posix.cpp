/*
 * Picks the config and state folders from XDG_CONFIG_HOME and XDG_STATE_HOME, falling back to
 * HOME/.config and HOME/.local/state, with an ombrik subfolder in each.
 */
#include "platform/user_folders.h"

namespace ombrik::platform {

std::optional<UserFolders> ProgramFolders(const EnvironmentLookup& environment) {
  // Only absolute places count, as the base directories ask.
  const auto base = [&](const char* variable, const char* underHome) -> std::optional<std::filesystem::path> {
    if (const auto value = environment(variable); value && !value->empty() && value->front() == '/') return *value;
    if (const auto home = environment("HOME"); home && !home->empty() && home->front() == '/') {
      return std::filesystem::path(*home) / underHome;
    }
    return std::nullopt;
  };
  const auto config = base("XDG_CONFIG_HOME", ".config");
  const auto state = base("XDG_STATE_HOME", ".local/state");
  // If either folder cannot be told, there are none: a relative XDG_STATE_HOME such as "state"
  // with HOME unset gives nullopt.
  if (!config || !state) return std::nullopt;
  return UserFolders{*config / "ombrik", *state / "ombrik"};
}

}  // namespace ombrik::platform
