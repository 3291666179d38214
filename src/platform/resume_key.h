// Where a part file keeps the key that lets a later run continue it (the URL and the server's
// validator): in an extended attribute of the file where its file system takes one (Linux:
// "user.ombrik.resume"); on Windows, and on Linux file systems that refuse such attributes (vfat,
// exfat: ENOTSUP), in a small file beside it. That file's name is short and of fixed length (a
// hash of the part file's name: ".ombrik-<16 hex>.resume"), so it fits any name limit; it holds
// the part file's name beside the key and is believed only for that name, goes with the part
// file, and one left over from an earlier part file of the same name is removed when the part
// file is made anew, so a key never outlives the bytes it named.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/file.h"

namespace ombrik::platform {

class ResumeKeyStore {
 public:
  ResumeKeyStore() = default;
  explicit ResumeKeyStore(std::filesystem::path partFile) : partFile_(std::move(partFile)) {}

  // The key recorded for the open part file; empty when there is none or it cannot be read.
  std::string Read(const File& part);
  // Records the key (an empty one removes it); an error when it cannot be recorded.
  std::error_code Write(const File& part, const std::string& key);
  // The part file has just been made: no key left by an earlier one of that name may stand for it.
  void Made(const File& part);
  // The part file is gone (renamed or removed): its key goes with it where it is not on the file.
  void Gone();

  // The side file's name for a part file (for the tests).
  static std::filesystem::path SideFileOf(const std::filesystem::path& partFile);
  // The key in the side file, and writing one, whatever the file system takes (for the tests).
  static std::string ReadSideFile(const std::filesystem::path& partFile);
  static std::error_code WriteSideFile(const std::filesystem::path& partFile, const std::string& key);

 private:
  std::filesystem::path partFile_;
  bool sideFile_ = false;  // the key is (or may be) in the side file
};

}  // namespace ombrik::platform
