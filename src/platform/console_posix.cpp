#include "platform/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace ombrik::platform {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

void PrepareConsole() {}

bool ErrorStreamTakesLiveLines() { return ::isatty(STDERR_FILENO) == 1; }

int ErrorStreamWidth() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace ombrik::platform
