/*
 * Takes an album's lock by creating its folder, opening its file and trying a non-blocking
 * whole-file lock. TakeWhenFree repeats such a try every 100 ms while it reports Busy.
 * LockFileName turns an album id into a file name of bounded length. An AlbumLock keeps the locked
 * file open, and held() reports whether that file is open.
 */
#include "sync/album_lock.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/file_system.h"
#include "platform/utf8_path.h"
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
    // The stop is checked before each try, so a stop already requested returns Cancelled without
    // touching the file.
    if (stop.stop_requested()) return HoldStatus::Cancelled;
    const HoldStatus status = take();
    if (status != HoldStatus::Busy || !wait) return status;
    // waiting is called only once, on the first Busy, however long the wait lasts.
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
  // Above 200 bytes the name is cut and given "~" and the id's hash. Since '~' is left out of the
  // kept bytes, it never appears in a name that was not cut.
  if (name.size() > kMaxEncodedBytes) {
    name = name.substr(0, kMaxEncodedBytes) + "~" + std::to_string(std::hash<std::string_view>{}(albumId));
  }
  return name + ".lock";
}

AlbumLock::AlbumLock(AlbumLock&& other) noexcept = default;
AlbumLock& AlbumLock::operator=(AlbumLock&& other) noexcept = default;
AlbumLock::~AlbumLock() = default;

HoldStatus AlbumLock::TryTake(const std::filesystem::path& file, std::string& error) {
  // When the lock is already held, Held is returned without opening the file again.
  if (file_) return HoldStatus::Held;
  std::error_code ec;
  platform::CreateFolders(file.parent_path(), ec);
  if (ec) {
    error = "cannot create the folder " + PathUtf8(file.parent_path()) + ": " + ec.message();
    return HoldStatus::Failed;
  }
  platform::File lock = platform::File::Open(file, {.write = true, .create = true}, ec);
  if (!lock) {
    error = "cannot open the lock file " + PathUtf8(file) + ": " + ec.message();
    return HoldStatus::Failed;
  }
  bool taken = false;
  if ((ec = lock.TryLock(taken))) {
    error = "cannot lock " + PathUtf8(file) + ": " + ec.message();
    return HoldStatus::Failed;
  }
  if (!taken) return HoldStatus::Busy;
  file_ = std::move(lock);
  return HoldStatus::Held;
}

}  // namespace ombrik
