#include "sync/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

namespace ombrik {
namespace {

std::string SystemError(std::string_view what, const std::filesystem::path& path, int error) {
  return std::string{what} + " " + path.string() + ": " + std::strerror(error);
}

// A name of our own beside the target; O_EXCL makes sure no one else has it.
int CreateTemporary(const std::filesystem::path& file, std::filesystem::path& temporary, int& error) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = file;
    temporary += ".tmp-" + std::to_string(random() % 1'000'000'000);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) {
      error = errno;
      return fd;
    }
  }
  error = EEXIST;
  return -1;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::string SyncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SystemError("cannot open the folder", folder, errno);
  const int failed = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  return failed != 0 ? SystemError("cannot flush the folder", folder, error) : std::string{};
}

}  // namespace

std::string ReplaceFileAtomically(const std::filesystem::path& file, std::string_view bytes) {
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path{"."};
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return "cannot create the folder " + folder.string() + ": " + ec.message();

  std::filesystem::path temporary;
  int error = 0;
  const int fd = CreateTemporary(file, temporary, error);
  if (fd < 0) return SystemError("cannot create a file in", folder, error);
  struct stat old {};
  if (::stat(file.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);

  const char* step = nullptr;
  if (!WriteAll(fd, bytes)) {
    step = "cannot write";
  } else if (::fsync(fd) != 0) {
    step = "cannot flush";
  }
  error = errno;
  if (::close(fd) != 0 && step == nullptr) {
    step = "cannot write";
    error = errno;
  }
  if (step == nullptr && ::rename(temporary.c_str(), file.c_str()) != 0) {
    step = "cannot replace";
    error = errno;
  }
  if (step != nullptr) {
    ::unlink(temporary.c_str());
    return SystemError(step, step == std::string_view{"cannot replace"} ? file : temporary, error);
  }
  return SyncFolder(folder);
}

}  // namespace ombrik
