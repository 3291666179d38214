/*
 * The POSIX side of the console calls: arguments and streams pass through untouched, a terminal is
 * recognised by isatty and its width by TIOCGWINSZ, and appending output reopens descriptors 1 and
 * 2 on the log file.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_system.h"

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

std::error_code AppendOutputTo(const std::filesystem::path& file) {
  std::error_code error;
  CreateFolders(file.parent_path(), error);
  if (error) return error;
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return {errno, std::generic_category()};
  // Flushed before the descriptors move, so text already buffered for the old destination does not
  // end up in the file.
  std::fflush(stdout);
  std::fflush(stderr);
  if (::dup2(fd, STDOUT_FILENO) < 0 || ::dup2(fd, STDERR_FILENO) < 0) error = {errno, std::generic_category()};
  ::close(fd);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  return error;
}

}  // namespace ombrik::platform
