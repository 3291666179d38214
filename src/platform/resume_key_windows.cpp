#include "platform/resume_key.h"

namespace ombrik::platform {

// Always the side file: alternate data streams would do on NTFS but not on FAT and exFAT, and
// copying a part file elsewhere drops them silently.

std::string ResumeKeyStore::Read(const File&) {
  sideFile_ = true;
  return ReadSideFile(partFile_);
}

std::error_code ResumeKeyStore::Write(const File&, const std::string& key) {
  sideFile_ = true;
  return WriteSideFile(partFile_, key);
}

void ResumeKeyStore::Made(const File&) {
  sideFile_ = true;
  WriteSideFile(partFile_, {});
}

void ResumeKeyStore::Gone() {
  if (sideFile_) WriteSideFile(partFile_, {});
}

}  // namespace ombrik::platform
