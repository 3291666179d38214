/*
 * Cleans track titles into file names, takes extensions from play addresses, and decides which
 * path a fetch writes to. ChooseTarget counts a path as taken when BusyTargets (the names this run
 * is writing, keyed through NameKey) holds it or anything exists there, then applies the
 * existing-file mode: write there, try numbered names, keep the old file, or fail. Every path it
 * returns to fetch passes Fits, which leaves room for kPartSuffix within kMaxFileNameBytes. A run
 * calls Insert on BusyTargets before writing a target and Release once done with it.
 */
#include "download/target_name.h"

#include <cstring>
#include <system_error>

#include "download/windows_names.h"
#include "platform/file_system.h"
#include "platform/utf8_path.h"
#include "text/utf8.h"

namespace ombrik {
namespace {

// Code points SanitizeFileName drops; every other valid code point is copied unchanged.
bool RemovedFromNames(char32_t cp) {
  switch (cp) {
    case U' ':
    case U'\u3000':  // the full-width space
    case U'\'':
    case U'/':
    case U'\\':
    case U'*':
    case U'|':
    case U'<':
    case U'>':
    case U'.':
    case U':':
    case U'%':
    case U'?':
    case kReplacementCharacter:
      return true;
    default:
      return false;
  }
}

// The last non-empty piece of `text` between separators, or nothing.
std::optional<std::string_view> LastPiece(std::string_view text, char separator) {
  while (text.ends_with(separator)) text.remove_suffix(1);
  // Only separators, or nothing, gives nullopt: "a/b//" gives "b", "///" gives nullopt, and text
  // with no separator comes back whole.
  if (text.empty()) return std::nullopt;
  const std::size_t at = text.rfind(separator);
  return at == std::string_view::npos ? text : text.substr(at + 1);
}

// An existing target that the replace mode may not replace: a directory or a read-only file.
Failure ReplaceRefusal(const std::filesystem::path& path) {
  std::error_code error;
  const platform::FileStatus st = platform::StatusOf(path, error);
  // A failed status or nothing at the path is no refusal, so replacing goes ahead.
  if (error || st.kind == platform::FileKind::None) return {};
  if (st.kind == platform::FileKind::Folder)
    return MakeFailure(FailureCause::Other, "a folder of that name is in the way");
  // A link's own read-only flag is not checked.
  if (st.kind != platform::FileKind::Link && st.readOnly) return MakeFailure(FailureCause::Permission);
  return {};
}

Target Fits(std::filesystem::path path) {
  // A 251-byte name plus the 5 bytes of ".part" makes 256 and fails; 250 bytes fits exactly.
  if (FileNameBytes(path) + std::strlen(kPartSuffix) > kMaxFileNameBytes) {
    return {Target::Fail, std::move(path), MakeFailure(FailureCause::NameTooLong)};
  }
  return {Target::Fetch, std::move(path), {}};
}

#ifdef _WIN32
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

// "a(k).m4a" for "a.m4a"; "a(k)" for "a". The extension starts at the last "." of the name.
std::filesystem::path NumberedName(const std::filesystem::path& path, int k) {
  const std::string whole = PathUtf8(path);
  const std::size_t slash = whole.find_last_of(kSeparators);
  std::size_t dot = whole.rfind('.');
  // A dot before the last separator belongs to a folder: "x.d/a" with k = 1 becomes "x.d/a(1)",
  // while "a.tar.gz" becomes "a.tar(1).gz".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = whole.size();
  return Utf8Path(whole.substr(0, dot) + "(" + std::to_string(k) + ")" + whole.substr(dot));
}

}  // namespace

std::string SanitizeFileName(std::string_view title) {
  std::string clean;
  clean.reserve(title.size());
  for (std::size_t i = 0; i < title.size();) {
    const Utf8Char c = DecodeUtf8At(title, i);
    // Invalid sequences are skipped by the decoder's length, so they never reach the result.
    if (c.valid && !RemovedFromNames(c.cp)) clean.append(title.substr(i, c.length));
    i += c.length;
  }
  return clean;
}

// A last piece with no dot comes back whole as the extension.
std::optional<std::string> PlayPathExtension(std::string_view playPath) {
  const auto last = LastPiece(playPath, '/');
  // A last piece made only of dots has no extension to take.
  const auto ext = last ? LastPiece(*last, '.') : std::nullopt;
  if (!ext) return std::nullopt;
  return std::string(*ext);
}

std::size_t FileNameBytes(const std::filesystem::path& path) {
#ifdef _WIN32
  // Windows counts a name's length in UTF-16 units.
  return path.filename().native().size();
#else
  const std::string& whole = path.native();
  const std::size_t slash = whole.rfind('/');
  // A path ending in '/' counts 0 bytes.
  return slash == std::string::npos ? whole.size() : whole.size() - slash - 1;
#endif
}

bool PathExists(const std::filesystem::path& path) {
  if (path.empty()) return false;
  std::error_code error;
  return platform::StatusOf(path, error).kind != platform::FileKind::None;
}

BusyTargets::BusyTargets(std::initializer_list<std::filesystem::path> paths, bool ignoreCase)
    : ignoreCase_(ignoreCase) {
  for (const std::filesystem::path& path : paths) Insert(path);
}

std::string BusyTargets::Key(const std::filesystem::path& path) const { return NameKey(PathUtf8(path), ignoreCase_); }

bool BusyTargets::Contains(const std::filesystem::path& path) const {
  const auto at = taken_.find(Key(path));
  // Taken while busy, or after Release when spelled differently: once "Abc.wav" is written where
  // case is ignored, "abc.wav" stays taken but "Abc.wav" is left to the file system.
  return at != taken_.end() && (at->second.busy || at->second.path != PathUtf8(path));
}

void BusyTargets::Insert(const std::filesystem::path& path) { taken_[Key(path)] = {PathUtf8(path), true}; }

void BusyTargets::Release(const std::filesystem::path& path, bool written) {
  const auto at = taken_.find(Key(path));
  if (at == taken_.end()) return;
  // Where case counts, the file itself answers for its name from now on.
  if (written && ignoreCase_) {
    // The entry stays, not busy, so Contains still refuses other spellings of the written name.
    at->second.busy = false;
  } else {
    taken_.erase(at);
  }
}

Target ChooseTarget(const std::filesystem::path& path, ExistingFileMode mode, const BusyTargets& busy) {
  const auto taken = [&busy](const std::filesystem::path& p) { return busy.Contains(p) || PathExists(p); };
  if (!taken(path)) return Fits(path);
  switch (mode) {
    case ExistingFileMode::ReplaceExisting:
      // Another fetch of this run is writing the same path, so replacing it would clash.
      if (busy.Contains(path)) return {Target::Fail, path, MakeFailure(FailureCause::InUse)};
      if (Failure refusal = ReplaceRefusal(path); refusal.failed()) return {Target::Fail, path, refusal};
      return Fits(path);
    case ExistingFileMode::NumberedName:
      // The first free name wins: with "a(1).m4a" present, "a(2).m4a" is chosen.
      for (int k = 1; k <= 99; ++k) {
        std::filesystem::path candidate = NumberedName(path, k);
        if (!taken(candidate)) return Fits(std::move(candidate));
      }
      // All 99 taken: nothing is ever overwritten in this mode.
      return {Target::Fail, path, MakeFailure(FailureCause::NoFreeName)};
    default:
      // KeepExisting: taken only by a busy entry with no file yet, so there is nothing to keep.
      if (!PathExists(path)) return {Target::Fail, path, MakeFailure(FailureCause::InUse)};
      return {Target::Keep, path, {}};
  }
}

}  // namespace ombrik
