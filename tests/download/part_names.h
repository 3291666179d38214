// What a part file left for a later run shows in its folder: the part, and on Windows (always) the
// side file that holds its resume key, which goes when the part goes.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "download/windows_names.h"
#include "platform/resume_key.h"
#include "platform/utf8_path.h"

namespace ombrik::testing {

// The folder's entries, sorted, with `parts` left there by transfers whose servers named a version.
inline std::vector<std::string> WithParts(std::vector<std::string> names, const std::vector<std::string>& parts) {
  for (const std::string& part : parts) {
    names.push_back(part);
    if (kBuiltForWindows) {
      names.push_back(PathUtf8(platform::ResumeKeyStore::SideFileOf(Utf8Path(part)).filename()));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace ombrik::testing
