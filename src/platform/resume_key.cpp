// The side file, the same on every system.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/resume_key.h"
#include "platform/utf8_path.h"

namespace ombrik::platform {
namespace {

constexpr std::string_view kSideFileMark = "ombrik resume key 1\n";
// The longest key a side file may hold (as the attribute's buffer).
constexpr std::size_t kMostKeyBytes = 4096;

std::string NameOf(const std::filesystem::path& partFile) { return PathUtf8(partFile.filename()); }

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
  // The mark, the part file's name, the key's length in bytes, each on a line, then the key: a
  // side file of another part file (under the same hash) or one cut short is no key.
  const std::string head = std::string(kSideFileMark) + NameOf(partFile) + "\n";
  std::string bytes(head.size() + 8 + kMostKeyBytes + 1, '\0');
  bytes.resize(side.ReadAt(0, bytes.data(), bytes.size(), error));
  if (error || !bytes.starts_with(head)) return {};
  const std::size_t lineEnd = bytes.find('\n', head.size());
  if (lineEnd == std::string::npos || lineEnd == head.size() || lineEnd - head.size() > 4) return {};
  std::size_t length = 0;
  for (std::size_t i = head.size(); i < lineEnd; ++i) {
    if (bytes[i] < '0' || bytes[i] > '9') return {};
    length = length * 10 + static_cast<std::size_t>(bytes[i] - '0');
  }
  if (length == 0 || length > kMostKeyBytes || bytes.size() != lineEnd + 1 + length) return {};
  return bytes.substr(lineEnd + 1);
}

std::error_code ResumeKeyStore::WriteSideFile(const std::filesystem::path& partFile, const std::string& key) {
  const std::filesystem::path side = SideFileOf(partFile);
  std::error_code error;
  if (key.empty()) {
    RemoveFile(side, error);
    return error;
  }
  if (key.size() > kMostKeyBytes) {
    RemoveFile(side, error);
    return std::make_error_code(std::errc::value_too_large);
  }
  File file = File::Open(side, {.write = true, .create = true, .truncate = true}, error);
  if (!file) return error;
  const std::string bytes =
      std::string(kSideFileMark) + NameOf(partFile) + "\n" + std::to_string(key.size()) + "\n" + key;
  file.WriteAll(bytes, error);
  if (error) {
    file.Close();
    std::error_code ignored;
    RemoveFile(side, ignored);
  }
  return error;
}

}  // namespace ombrik::platform
