// A system error code in words, for messages: the error numbers of the C library here, Windows'
// own codes (those of Windows sockets among them) and COM's HRESULTs there.
#pragma once

#include <string>

namespace ombrik::platform {

// The system's description of `code` as UTF-8, without a trailing line break.
std::string ErrorText(long code);

}  // namespace ombrik::platform
