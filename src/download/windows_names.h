// File names that Windows takes: which characters and names it refuses, and how its file systems
// count a name's length. Applied to the whole name a format gives, after the title's cleaning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace ombrik {

#ifdef _WIN32
inline constexpr bool kBuiltForWindows = true;
#else
inline constexpr bool kBuiltForWindows = false;
#endif

// Which rule a download's names follow.
enum class NameRules : std::uint8_t {
  // Windows' rule where the folder's file system refuses what Windows refuses (FAT, exFAT, NTFS,
  // SMB shares), and always on Windows; otherwise no more than the title's cleaning. Decided
  // once per run (DecideNameRules); until then it counts as Plain.
  FolderDecides = 0,
  Windows = 1,  // Windows' rule wherever the folder is
  Plain = 2,    // no more than the title's cleaning; on Windows it is Windows' rule all the same
};

// FolderDecides made Windows or Plain by the file system of `folder` (a folder not made yet is
// judged by the nearest one above it that exists); the others as they are.
NameRules DecideNameRules(NameRules rules, const std::filesystem::path& folder);

// Whether names under `rules` follow Windows' rule.
constexpr bool FollowsWindowsRule(NameRules rules) { return kBuiltForWindows || rules == NameRules::Windows; }

// What a name's length counts: UTF-8 bytes (Linux file systems), or UTF-16 code units (Windows,
// where a character beyond U+FFFF takes two). Either way the limit is 255 with ".part".
enum class NameLength : std::uint8_t { Utf8Bytes, Utf16Units };
inline constexpr NameLength kFileSystemNameLength = kBuiltForWindows ? NameLength::Utf16Units : NameLength::Utf8Bytes;

// The length of UTF-8 `text` in `unit`s (an invalid byte counts as one of either).
std::size_t MeasureName(std::string_view text, NameLength unit);

// `text` with the characters Windows refuses in a name replaced: < > : " / \ | ? * by their
// full-width forms (＜ ＞ ： ＂ ／ ＼ ｜ ？ ＊), which read the same and count as one UTF-16 unit
// each; control characters (U+0000 to U+001F) dropped, as they have no visible form. `scratch`
// holds the copy only when something changes.
std::string_view WithWindowsCharacters(std::string_view text, std::string& scratch);

// Whether Windows takes `name` for a device: CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9
// (also with ¹ ² ³), in any case, alone or before a dot ("con.m4a", "Com1.tar.gz"), spaces
// after the device name included ("NUL .wav").
bool IsWindowsDeviceName(std::string_view name);

// `name` (UTF-8) as Windows compares names: each UTF-16 unit upper-cased by the system's table,
// so two names with the same key are one file there. Bytes that are no UTF-8 stay as they are.
std::string WindowsNameKey(std::string_view name);

// `name` as the file system compares names: Windows' key where case does not count.
inline std::string NameKey(std::string_view name, bool ignoreCase) {
  return ignoreCase ? WindowsNameKey(name) : std::string(name);
}

// Finishes a name whose characters already follow Windows' rule: trailing dots and spaces are
// removed (Windows drops them itself, so two names would meet), and a device name gets "_"
// after the device ("CON.m4a" -> "CON_.m4a"). The name may end up empty.
void FinishWindowsName(std::string& name);

}  // namespace ombrik
