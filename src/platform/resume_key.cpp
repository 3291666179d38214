// The side file, the same on every system.
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "platform/resume_key.h"

namespace ombrik::platform {
namespace {

constexpr std::string_view kSideFileMark = "ombrik resume key 1\n";
// The longest key a side file may hold (as the attribute's buffer).
constexpr std::size_t kMostKeyBytes = 4096;

std::string NameOf(const std::filesystem::path& partFile) {
  const auto name = partFile.filename().u8string();
  return std::string(name.begin(), name.end());
}

}  // namespace

std::filesystem::path ResumeKeyStore::SideFileOf(const std::filesystem::path& partFile) {
  // FNV-1a over the name's UTF-8 bytes: short, fixed length, the same on every system.
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : NameOf(partFile)) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char name[40];
  std::snprintf(name, sizeof name, ".ombrik-%016llx.resume", static_cast<unsigned long long>(hash));
  return partFile.parent_path() / name;
}

std::string ResumeKeyStore::ReadSideFile(const std::filesystem::path& partFile) {
  std::error_code error;
  File side = File::Open(SideFileOf(partFile), {.regularOnly = true}, error);
  if (!side) return {};
  std::string bytes(kSideFileMark.size() + NameOf(partFile).size() + 1 + kMostKeyBytes + 1, '\0');
  const std::size_t n = side.ReadAt(0, bytes.data(), bytes.size(), error);
  bytes.resize(n);
  // The mark, the part file's name and a line end, then the key: anything else (another part
  // file's key under the same hash, a write cut short) is no key.
  const std::string head = std::string(kSideFileMark) + NameOf(partFile) + "\n";
  if (error || bytes.size() <= head.size() + 1 || !bytes.starts_with(head) ||
      bytes.size() > head.size() + kMostKeyBytes || !bytes.ends_with('\n')) {
    return {};
  }
  return bytes.substr(head.size(), bytes.size() - head.size() - 1);
}

std::error_code ResumeKeyStore::WriteSideFile(const std::filesystem::path& partFile, const std::string& key) {
  const std::filesystem::path side = SideFileOf(partFile);
  std::error_code error;
  if (key.empty()) {
    std::filesystem::remove(side, error);
    return error;
  }
  if (key.size() > kMostKeyBytes || key.find('\n') != std::string::npos) {
    std::filesystem::remove(side, error);
    return std::make_error_code(std::errc::value_too_large);
  }
  File file = File::Open(side, {.write = true, .create = true, .truncate = true}, error);
  if (!file) return error;
  const std::string bytes = std::string(kSideFileMark) + NameOf(partFile) + "\n" + key + "\n";
  file.WriteAll(bytes, error);
  if (error) {
    file.Close();
    std::error_code ignored;
    std::filesystem::remove(side, ignored);
  }
  return error;
}

}  // namespace ombrik::platform
