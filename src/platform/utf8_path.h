// Paths to and from UTF-8 text. The program's texts are UTF-8; std::filesystem::path takes and
// gives narrow strings in the system's code page on Windows (losing what the code page lacks), so
// every conversion between the two goes through these.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ombrik {

inline std::filesystem::path Utf8Path(std::string_view utf8) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

inline std::string PathUtf8(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
#else
  return path.native();
#endif
}

// A file's path as text: the folder, the system's separator and the name, the folder kept as
// given (not normalised), so that messages show the folder the user named.
inline std::string JoinUtf8(std::string folder, std::string_view name) {
#ifdef _WIN32
  constexpr std::string_view kSeparators = "\\/";
#else
  constexpr std::string_view kSeparators = "/";
#endif
  if (!folder.empty() && kSeparators.find(folder.back()) == std::string_view::npos) folder += kSeparators.front();
  return folder.append(name);
}

}  // namespace ombrik
