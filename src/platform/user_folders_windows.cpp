/*
 * Asks the shell for the roaming and local application-data folders and puts an Ombrik folder in
 * each; the environment is not read.
 */
#include "platform/user_folders.h"

#include <windows.h>
// After windows.h, which it needs.
#include <knownfolders.h>
#include <shlobj.h>

namespace ombrik::platform {
namespace {

std::optional<std::filesystem::path> KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path && *path) folder = path;
  ::CoTaskMemFree(path);
  return folder;
}

}  // namespace

std::optional<UserFolders> ProgramFolders(const EnvironmentLookup&) {
  const auto roaming = KnownFolder(FOLDERID_RoamingAppData);
  const auto local = KnownFolder(FOLDERID_LocalAppData);
  if (!roaming || !local) return std::nullopt;
  return UserFolders{*roaming / L"Ombrik", *local / L"Ombrik"};
}

}  // namespace ombrik::platform
