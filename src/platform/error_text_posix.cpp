/*
 * Gives strerror's text for an errno value, narrowed to int.
 */
#include "platform/error_text.h"

#include <cstring>

namespace ombrik::platform {

std::string ErrorText(long code) { return std::strerror(static_cast<int>(code)); }

}  // namespace ombrik::platform
