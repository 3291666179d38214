// The download archive: a file that remembers every track fetched, so runs repeated from cron
// never fetch a track again, even after its file was moved or renamed. A track is known by its
// album id and the path of its play address; host, port, scheme, query and fragment change
// between mirrors and signed links, so they are left out.
//
// The file is plain UTF-8 text, one record a line:
//   ombrik <album id> <path>
// where a backslash, a space, a control character or a byte that is not UTF-8 stands as "\xHH"
// ("\\" for the backslash), so no album id or path can break a line. Records are appended
// with one write (the records of tracks that ended together, in one) and flushed to the disk at
// once. A run holds an exclusive lock on the file for
// as long as the archive is open, so two runs never write it at the same time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ombrik {

enum class ArchiveError {
  None,
  NoSuchFolder,  // the archive's folder is missing (only the file itself is created)
  Permission,
  NotAFile,    // the path names a folder, a device or the like
  Locked,      // another run has the archive open
  OpenFailed,  // any other reason to fail opening or locking; systemError says which
  ReadFailed,
  WriteFailed,
  BadKey,  // an empty album id, a play address with no path, or a key too long for one line
};

struct ArchiveFailure {
  ArchiveError error = ArchiveError::None;
  std::error_code systemError;  // where the system said why

  bool failed() const { return error != ArchiveError::None; }
};

// Why a line of the archive was skipped.
enum class ArchiveDamage {
  EmptyLine,
  TooLong,       // over kMaxArchiveLineBytes
  Unterminated,  // the last line has no line end: a write cut short
  NotUtf8,
  ControlCharacter,  // a raw tab, carriage return or the like inside the line
  BadEscape,         // a backslash not followed by "\" or "xHH"
  NotARecord,        // not "ombrik", album id and path, or an empty field
};

struct ArchiveWarning {
  std::size_t line = 0;  // 1-based
  ArchiveDamage damage = ArchiveDamage::EmptyLine;
};

// A longer line is damaged; reading never holds more of a line than this.
inline constexpr std::size_t kMaxArchiveLineBytes = 64 * 1024;
// Warnings kept in full; further damaged lines are only counted.
inline constexpr std::size_t kMaxArchiveWarnings = 100;

// The part of a play address that names the track: its path, without scheme, host, port,
// query and fragment ("/a/b.m4a" for "https://h.example:8443/a/b.m4a?t=1#x"). A play address
// without "://" is a bare path and is kept up to its query. "/" when an address has a host but no
// path.
std::string ArchivePathOf(std::string_view playAddress);

struct ArchiveOpenResult;

class DownloadArchive {
 public:
  // Opens the archive at `file`, creating the file (not its folder) when it is missing, and
  // takes its lock without waiting: a file another run holds fails at once with Locked. Damaged
  // lines are skipped and listed in warnings().
  [[nodiscard]] static ArchiveOpenResult Open(const std::filesystem::path& file);

  DownloadArchive(DownloadArchive&&) noexcept;
  DownloadArchive& operator=(DownloadArchive&&) noexcept;
  ~DownloadArchive();  // closes the file and so releases the lock

  // Whether the track was recorded, in this run or an earlier one.
  bool Contains(std::string_view albumId, std::string_view playAddress) const;

  // Records the track: appends its line and flushes it to the disk before returning. A track
  // already recorded writes nothing. Safe to call from several threads.
  [[nodiscard]] ArchiveFailure Add(std::string_view albumId, std::string_view playAddress);
  // Records the tracks together: their lines in one write, flushed once. One failure per track,
  // in the order given; a track given twice is written once.
  [[nodiscard]] std::vector<ArchiveFailure> AddAll(std::string_view albumId,
                                                   std::span<const std::string_view> playAddresses);

  // Tracks recorded.
  std::size_t size() const;
  // The first kMaxArchiveWarnings damaged lines found by Open, in file order.
  const std::vector<ArchiveWarning>& warnings() const;
  // All damaged lines found by Open.
  std::size_t damagedLines() const;

 private:
  struct State;
  explicit DownloadArchive(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

struct ArchiveOpenResult {
  std::optional<DownloadArchive> archive;  // set unless failure.failed()
  ArchiveFailure failure;
};

}  // namespace ombrik
