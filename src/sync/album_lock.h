// One sync at a time per album, across processes: a whole-file lock (platform::File::TryLock)
// on <state folder>/locks/<album>.lock.
// The lock goes with the process, so a sync that crashes never leaves an album locked.
#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace ombrik {

enum class HoldStatus {
  Held,
  Busy,       // someone else holds it and we were not to wait
  Cancelled,  // a stop was requested while waiting
  Failed,     // the lock file could not be made; see error
};

// Tries `take` until it says Held or Failed; while it says Busy and `wait` is set, calls
// `waiting` once and tries again every 100 ms until it is free or a stop is requested.
HoldStatus TakeWhenFree(const std::function<HoldStatus()>& take, bool wait, const std::function<void()>& waiting,
                        std::stop_token stop);

// The lock file's name for an album: bytes other than letters, digits, "-", "_" and "." as %XX,
// so that any album id makes one plain file name that fits.
std::string LockFileName(std::string_view albumId);

class AlbumLock {
 public:
  AlbumLock() = default;
  AlbumLock(AlbumLock&& other) noexcept;
  AlbumLock& operator=(AlbumLock&& other) noexcept;
  ~AlbumLock();

  // One try without waiting; creates the folder and the file when missing.
  HoldStatus TryTake(const std::filesystem::path& file, std::string& error);
  bool held() const { return file_.isOpen(); }

 private:
  platform::File file_;
};

}  // namespace ombrik
