// Where the program keeps what the user configures and what it learns: Linux follows the XDG base
// directories ($XDG_CONFIG_HOME/ombrik or ~/.config/ombrik; $XDG_STATE_HOME/ombrik or
// ~/.local/state/ombrik); Windows uses %APPDATA%\Ombrik (roaming) and %LOCALAPPDATA%\Ombrik.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ombrik::platform {

struct UserFolders {
  std::filesystem::path config;  // the subscriptions file's folder
  std::filesystem::path state;   // the state database's folder
};

// A variable of the environment, or none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// None when the places cannot be told (no home folder). POSIX reads the variables through
// `environment`; Windows asks the system for its known folders and reads none.
std::optional<UserFolders> ProgramFolders(const EnvironmentLookup& environment);

}  // namespace ombrik::platform
