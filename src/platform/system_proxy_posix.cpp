#include "platform/system_proxy.h"

namespace ombrik::platform {

bool SystemProxySet() { return false; }

std::string SystemProxyFor(const std::string&) { return {}; }

}  // namespace ombrik::platform
