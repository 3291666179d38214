// The names of track files, and the file a fetch writes to: cleaned titles, extensions, names
// that fit the file system, and what an existing file means for a target.
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "web/failure.h"

namespace ombrik {

// The suffix of a file being fetched, and the longest file name the file systems take (UTF-8
// bytes); a target's name leaves room for the suffix.
inline constexpr const char* kPartSuffix = ".part";
inline constexpr std::size_t kMaxFileNameBytes = 255;

enum class ExistingFileMode : int {
  ReplaceExisting = 0,  // replace the existing file (only once the new one is complete)
  NumberedName = 1,     // fetch to the first free name "a(1).m4a" .. "a(99).m4a"
  KeepExisting = 2,     // fetch nothing and report success
};

// A title made fit for a file name: every space (ASCII and U+3000) and the characters
// ' / \ * | < > . : % ? are removed, and so is U+FFFD (bytes that were no text) and any invalid
// UTF-8. Nothing else changes; a double quote stays.
std::string SanitizeFileName(std::string_view title);

// The extension of a play address: the last "."-piece of its last "/"-piece, nullopt when the
// address has no such piece (the track then names no file). A query stays part of it.
std::optional<std::string> PlayPathExtension(std::string_view playPath);

// Bytes of the path's last component, as the file system counts them.
std::size_t FileNameBytes(const std::filesystem::path& path);

// Whether a file, directory or anything else exists under the path.
bool PathExists(const std::filesystem::path& path);

// The targets a run is writing, compared as the folder's file system compares names: where names
// follow Windows' rule, without case ("Abc.wav" and "abc.wav" are one file there). A target the
// run wrote stays known by that name: another case of it is then taken even where the folder's
// own file system tells the two apart (Linux with Windows' names asked for).
class BusyTargets {
 public:
  BusyTargets() = default;
  explicit BusyTargets(bool ignoreCase) : ignoreCase_(ignoreCase) {}
  BusyTargets(std::initializer_list<std::filesystem::path> paths, bool ignoreCase = false);

  bool Contains(const std::filesystem::path& path) const;
  void Insert(const std::filesystem::path& path);
  // The target is no longer being written; `written` when its file now has that name.
  void Release(const std::filesystem::path& path, bool written);

 private:
  struct Taken {
    std::string path;  // as the run named it
    bool busy = true;
  };
  std::string Key(const std::filesystem::path& path) const;

  bool ignoreCase_ = false;
  std::map<std::string, Taken> taken_;
};

// The file a fetch writes, decided before anything is fetched.
struct Target {
  enum Action { Fetch, Keep, Fail } action = Fetch;
  std::filesystem::path path;
  Failure failure;
};

// What `path` means in `mode` while the paths in `busy` are being written by the same run (such
// a name is taken even while nothing exists under it yet). Numbered names put "(k)" before the
// extension; nothing is ever overwritten in that mode.
Target ChooseTarget(const std::filesystem::path& path, ExistingFileMode mode, const BusyTargets& busy);

}  // namespace ombrik
