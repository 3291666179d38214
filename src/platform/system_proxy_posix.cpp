/*
 * POSIX keeps no system proxy: the settings are empty, and there is never an automatic answer.
 */
#include "platform/system_proxy.h"

namespace ombrik::platform {

const SystemProxySettings& UserProxySettings() {
  static const SystemProxySettings none;
  return none;
}

std::optional<std::string> AutomaticProxyList(const std::string&) { return std::nullopt; }

}  // namespace ombrik::platform
