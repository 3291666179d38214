// A fresh folder under the system's temporary folder, removed with everything in it.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/utf8_path.h"
#endif

namespace ombrik::testing {

namespace detail {
// Names and paths as UTF-8 text, as the program's own texts are: through the program's own
// conversions on Windows, where a narrow path is in the code page; the bytes as they are on POSIX.
#ifdef _WIN32
inline std::filesystem::path FromUtf8(const std::string& text) { return Utf8Path(text); }
inline std::string ToUtf8(const std::filesystem::path& path) { return PathUtf8(path); }
#else
inline std::filesystem::path FromUtf8(const std::string& text) { return text; }
inline std::string ToUtf8(const std::filesystem::path& path) { return path.native(); }
#endif
}  // namespace detail

class TempDir {
 public:
  explicit TempDir(const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
#ifdef _WIN32
    // No mkdtemp: a random name, taken only if the folder could be made anew.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const auto candidate = parent / ("ombrik-test-" + std::to_string(random()));
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) path_ = candidate;
    }
#else
    std::string pattern = (parent / "ombrik-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
#endif
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // In UTF-8, as the name is.
  std::string operator/(const std::string& name) const { return detail::ToUtf8(path_ / detail::FromUtf8(name)); }

  // Names of the entries (UTF-8), sorted.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) {
      names.push_back(detail::ToUtf8(e.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The same for a path given as UTF-8 text.
inline std::string ReadFile(const std::string& path) { return ReadFile(detail::FromUtf8(path)); }
inline void WriteFile(const std::string& path, const std::string& bytes) { WriteFile(detail::FromUtf8(path), bytes); }

}  // namespace ombrik::testing
