#include <sys/xattr.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/resume_key.h"

namespace ombrik::platform {
namespace {

constexpr const char* kResumeAttribute = "user.ombrik.resume";

bool Refused(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

// Folders whose file system refuses the attribute, as far as this process has seen: a part file
// made there removes a side file left by an earlier one. One look per folder.
bool RefusesAttributes(const File& part, const std::filesystem::path& folder) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, bool> folders;
  std::lock_guard lock(mutex);
  const auto [at, added] = folders.emplace(folder, false);
  if (added) at->second = ::fgetxattr(part.native(), kResumeAttribute, nullptr, 0) < 0 && Refused(errno);
  return at->second;
}

}  // namespace

std::string ResumeKeyStore::Read(const File& part) {
  char key[4096];
  const ssize_t n = ::fgetxattr(part.native(), kResumeAttribute, key, sizeof key);
  if (n > 0) return std::string(key, static_cast<std::size_t>(n));
  if (n < 0 && Refused(errno)) {
    sideFile_ = true;
    return ReadSideFile(partFile_);
  }
  return {};
}

std::error_code ResumeKeyStore::Write(const File& part, const std::string& key) {
  if (!sideFile_) {
    if (key.empty()) {
      if (::fremovexattr(part.native(), kResumeAttribute) == 0 || !Refused(errno)) return {};
    } else {
      if (::fsetxattr(part.native(), kResumeAttribute, key.data(), key.size(), 0) == 0) return {};
      if (!Refused(errno)) return {errno, std::generic_category()};
    }
    sideFile_ = true;
  }
  return WriteSideFile(partFile_, key);
}

void ResumeKeyStore::Made(const File& part) {
  if (RefusesAttributes(part, partFile_.parent_path())) {
    sideFile_ = true;
    WriteSideFile(partFile_, {});
  }
}

void ResumeKeyStore::Gone() {
  if (sideFile_) WriteSideFile(partFile_, {});
}

}  // namespace ombrik::platform
