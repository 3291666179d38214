#include "sync/album_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "text/percent_encode.h"

namespace ombrik {
namespace {

constexpr std::chrono::milliseconds kPollEvery{100};
// Longer album ids get a hash in their name; 255 bytes is the limit for any name.
constexpr std::size_t kMaxEncodedBytes = 200;

}  // namespace

HoldStatus TakeWhenFree(const std::function<HoldStatus()>& take, bool wait, const std::function<void()>& waiting,
                        std::stop_token stop) {
  bool told = false;
  for (;;) {
    if (stop.stop_requested()) return HoldStatus::Cancelled;
    const HoldStatus status = take();
    if (status != HoldStatus::Busy || !wait) return status;
    if (!told && waiting) waiting();
    told = true;
    std::this_thread::sleep_for(kPollEvery);
  }
}

std::string LockFileName(std::string_view albumId) {
  // '.' is kept but as the first byte, so that no name is hidden, "." or "..".
  constexpr ByteSet kKept = kUnreservedBytes.Without("~");
  const std::size_t first = std::min<std::size_t>(albumId.size(), 1);
  std::string name =
      PercentEncode(albumId.substr(0, first), kKept.Without(".")) + PercentEncode(albumId.substr(first), kKept);
  if (name.size() > kMaxEncodedBytes) {
    name = name.substr(0, kMaxEncodedBytes) + "~" + std::to_string(std::hash<std::string_view>{}(albumId));
  }
  return name + ".lock";
}

AlbumLock::AlbumLock(AlbumLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

AlbumLock& AlbumLock::operator=(AlbumLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

AlbumLock::~AlbumLock() {
  if (fd_ >= 0) ::close(fd_);
}

HoldStatus AlbumLock::TryTake(const std::filesystem::path& file, std::string& error) {
  if (fd_ >= 0) return HoldStatus::Held;
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) {
    error = "cannot create the folder " + file.parent_path().string() + ": " + ec.message();
    return HoldStatus::Failed;
  }
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot open the lock file " + file.string() + ": " + std::strerror(errno);
    return HoldStatus::Failed;
  }
  int result = 0;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int why = errno;
    ::close(fd);
    if (why == EWOULDBLOCK) return HoldStatus::Busy;
    error = "cannot lock " + file.string() + ": " + std::strerror(why);
    return HoldStatus::Failed;
  }
  fd_ = fd;
  return HoldStatus::Held;
}

}  // namespace ombrik
