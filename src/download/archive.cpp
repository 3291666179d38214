#include "download/archive.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "platform/file.h"
#include "platform/folder.h"
#include "text/hex.h"
#include "text/utf8.h"

namespace ombrik {

namespace {

constexpr std::string_view kRecordWord = "ombrik";

bool NeedsEscape(char32_t cp) { return cp <= 0x20 || cp == 0x7F || cp == '\\'; }

void AppendHexEscape(std::string& out, unsigned char byte) {
  out += "\\x";
  AppendHexByte(out, byte);
}

// The field as it stands in a line. Bytes that are no UTF-8 are escaped rather than refused, so
// any key a caller hands over can be recorded and read back.
std::string EscapeField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size();) {
    const Utf8Char c = DecodeUtf8At(field, i);
    if (!c.valid) {
      for (std::size_t k = 0; k < c.length; ++k) AppendHexEscape(out, static_cast<unsigned char>(field[i + k]));
    } else if (c.cp == '\\') {
      out += "\\\\";
    } else if (NeedsEscape(c.cp)) {
      AppendHexEscape(out, static_cast<unsigned char>(c.cp));
    } else {
      out.append(field.substr(i, c.length));
    }
    i += c.length;
  }
  return out;
}

std::optional<std::string> UnescapeField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
    } else if (i + 1 < field.size() && field[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (i + 3 < field.size() && field[i + 1] == 'x' && HexValue(field[i + 2]) >= 0 &&
               HexValue(field[i + 3]) >= 0) {
      out += static_cast<char>(HexValue(field[i + 2]) << 4 | HexValue(field[i + 3]));
      i += 3;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// One key for the set: the canonical escaped fields, which hold no space.
std::string KeyOf(std::string_view albumId, std::string_view path) {
  return EscapeField(albumId) + ' ' + EscapeField(path);
}

// The key a line records, or why the line is damaged.
std::optional<std::string> ParseLine(std::string_view line, ArchiveDamage& damage) {
  if (line.empty()) return damage = ArchiveDamage::EmptyLine, std::nullopt;
  if (!IsValidUtf8(line)) return damage = ArchiveDamage::NotUtf8, std::nullopt;
  for (const char c : line) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return damage = ArchiveDamage::ControlCharacter, std::nullopt;
  }
  const std::size_t first = line.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos ||
      line.substr(0, first) != kRecordWord || second == first + 1 || second + 1 == line.size()) {
    return damage = ArchiveDamage::NotARecord, std::nullopt;
  }
  const auto albumId = UnescapeField(line.substr(first + 1, second - first - 1));
  const auto path = UnescapeField(line.substr(second + 1));
  if (!albumId || !path) return damage = ArchiveDamage::BadEscape, std::nullopt;
  return KeyOf(*albumId, *path);
}

ArchiveFailure SystemFailure(ArchiveError error, std::error_code systemError) { return {error, systemError}; }

ArchiveFailure OpenFailure(std::error_code systemError) {
  if (systemError == platform::NotARegularFile() || systemError == std::errc::is_a_directory) {
    return SystemFailure(ArchiveError::NotAFile, systemError);
  }
  if (systemError == std::errc::no_such_file_or_directory || systemError == std::errc::not_a_directory) {
    return SystemFailure(ArchiveError::NoSuchFolder, systemError);
  }
  if (systemError == std::errc::permission_denied || systemError == std::errc::operation_not_permitted ||
      systemError == std::errc::read_only_file_system) {
    return SystemFailure(ArchiveError::Permission, systemError);
  }
  return SystemFailure(ArchiveError::OpenFailed, systemError);
}

}  // namespace

std::string ArchivePathOf(std::string_view playAddress) {
  std::size_t start = 0;
  bool hasHost = false;
  const std::size_t scheme = playAddress.find("://");
  if (scheme != std::string_view::npos && scheme < playAddress.find_first_of("/?#")) {
    start = scheme + 3, hasHost = true;
  } else if (playAddress.starts_with("//")) {
    start = 2, hasHost = true;  // no scheme, but a host
  }
  if (hasHost) {
    start = playAddress.find_first_of("/?#", start);
    if (start == std::string_view::npos) start = playAddress.size();
  }
  const std::size_t end = std::min(playAddress.find_first_of("?#", start), playAddress.size());
  std::string path(playAddress.substr(start, end - start));
  if (path.empty() && hasHost) path = "/";
  return path;
}

struct DownloadArchive::State {
  platform::File file;
  mutable std::mutex mutex;
  std::unordered_set<std::string> keys;
  std::vector<ArchiveWarning> warnings;
  std::size_t damagedLines = 0;

  void Damaged(std::size_t line, ArchiveDamage damage) {
    ++damagedLines;
    if (warnings.size() < kMaxArchiveWarnings) warnings.push_back({line, damage});
  }

  void TakeLine(std::size_t number, std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);  // written on a system with CR LF line ends
    ArchiveDamage damage{};
    if (auto key = ParseLine(line, damage)) {
      keys.insert(std::move(*key));
    } else {
      Damaged(number, damage);
    }
  }

  // Reads every line, holding at most kMaxArchiveLineBytes of one at a time.
  ArchiveFailure Read() {
    char buffer[64 * 1024];
    std::string line;
    bool tooLong = false;
    std::size_t number = 1;
    for (;;) {
      std::error_code error;
      const std::size_t n = file.Read(buffer, sizeof buffer, error);
      if (error) return SystemFailure(ArchiveError::ReadFailed, error);
      if (n == 0) break;
      std::string_view rest(buffer, n);
      while (!rest.empty()) {
        const std::size_t lineEnd = rest.find('\n');
        const std::string_view piece = rest.substr(0, lineEnd);
        if (!tooLong && line.size() + piece.size() <= kMaxArchiveLineBytes) {
          line.append(piece);
        } else {
          tooLong = true;
          line.clear();
        }
        if (lineEnd == std::string_view::npos) break;
        rest.remove_prefix(lineEnd + 1);
        if (tooLong) {
          Damaged(number, ArchiveDamage::TooLong);
        } else {
          TakeLine(number, line);
        }
        ++number;
        line.clear();
        tooLong = false;
      }
    }
    if (tooLong) {
      Damaged(number, ArchiveDamage::TooLong);
    } else if (!line.empty()) {
      // Even when it reads as a record, its end may be missing: it does not count.
      Damaged(number, ArchiveDamage::Unterminated);
    }
    return {};
  }

  // Whether the file's last byte ends a line; an empty file counts as ended.
  bool EndsWithLineEnd(std::int64_t size) const {
    if (size == 0) return true;
    char last = 0;
    std::error_code error;
    return file.ReadAt(size - 1, &last, 1, error) == 1 && last == '\n';
  }
};

ArchiveOpenResult DownloadArchive::Open(const std::filesystem::path& file) {
  ArchiveOpenResult result;
  auto state = std::make_unique<State>();
  // A FIFO or a device given by mistake must not hang the run before it is refused.
  std::error_code error;
  state->file = platform::File::Open(file, {.write = true, .create = true, .append = true, .regularOnly = true}, error);
  if (!state->file) {
    result.failure = OpenFailure(error);
    return result;
  }
  std::int64_t size = 0;
  if ((error = state->file.Size(size))) {
    result.failure = SystemFailure(ArchiveError::OpenFailed, error);
    return result;
  }
  bool locked = false;
  if ((error = state->file.TryLock(locked)) || !locked) {
    result.failure =
        error ? SystemFailure(ArchiveError::OpenFailed, error)
              : SystemFailure(ArchiveError::Locked, std::make_error_code(std::errc::resource_unavailable_try_again));
    return result;
  }
  if (size == 0) {
    // Possibly just created: make its name durable too, or a crash could lose the whole file.
    platform::FlushFolder(file.has_parent_path() ? file.parent_path() : ".");
  }
  if (ArchiveFailure f = state->Read(); f.failed()) {
    result.failure = f;
    return result;
  }
  result.archive.emplace(DownloadArchive(std::move(state)));
  return result;
}

DownloadArchive::DownloadArchive(std::unique_ptr<State> state) : state_(std::move(state)) {}
DownloadArchive::DownloadArchive(DownloadArchive&&) noexcept = default;
DownloadArchive& DownloadArchive::operator=(DownloadArchive&&) noexcept = default;
DownloadArchive::~DownloadArchive() = default;

bool DownloadArchive::Contains(std::string_view albumId, std::string_view playAddress) const {
  const std::string key = KeyOf(albumId, ArchivePathOf(playAddress));
  std::lock_guard lock(state_->mutex);
  return state_->keys.contains(key);
}

ArchiveFailure DownloadArchive::Add(std::string_view albumId, std::string_view playAddress) {
  const std::string_view one[] = {playAddress};
  return AddAll(albumId, one).front();
}

std::vector<ArchiveFailure> DownloadArchive::AddAll(std::string_view albumId,
                                                    std::span<const std::string_view> playAddresses) {
  std::vector<ArchiveFailure> failures(playAddresses.size());
  std::vector<std::string> keys(playAddresses.size());
  for (std::size_t i = 0; i < playAddresses.size(); ++i) {
    const std::string path = ArchivePathOf(playAddresses[i]);
    if (albumId.empty() || path.empty()) {
      failures[i] = {ArchiveError::BadKey, {}};
      continue;
    }
    keys[i] = KeyOf(albumId, path);
    // A longer line would be read back as damaged, and the track fetched again on every run.
    if (kRecordWord.size() + 1 + keys[i].size() > kMaxArchiveLineBytes) failures[i] = {ArchiveError::BadKey, {}};
  }

  std::lock_guard lock(state_->mutex);
  std::string record;
  std::vector<std::size_t> written;  // the tracks whose lines the record holds
  std::unordered_set<std::string_view> inRecord;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (failures[i].failed() || state_->keys.contains(keys[i]) || !inRecord.insert(keys[i]).second) continue;
    record.append(kRecordWord).append(" ").append(keys[i]).append("\n");
    written.push_back(i);
  }
  if (written.empty()) return failures;
  const auto fail = [&](ArchiveFailure f) {
    for (std::size_t i : written) failures[i] = f;
    return failures;
  };
  std::int64_t size = 0;
  if (std::error_code error = state_->file.Size(size)) return fail(SystemFailure(ArchiveError::WriteFailed, error));
  // A line cut short by a crash must not swallow the start of this one.
  if (!state_->EndsWithLineEnd(size)) record.insert(record.begin(), '\n');

  // One write for all the lines, so that they are there or not; one flush for them all. A short
  // write to a file means the disk or the file size limit is full.
  std::error_code error;
  const std::size_t done = state_->file.WriteAll(record, error);
  if (error) {
    // Take back what part of the lines did land, so no torn line stays behind; if that fails, the
    // next line still starts on a line of its own.
    if (done > 0) state_->file.Truncate(size);
    return fail(SystemFailure(ArchiveError::WriteFailed, error));
  }
  if ((error = state_->file.FlushData())) return fail(SystemFailure(ArchiveError::WriteFailed, error));
  for (std::size_t i : written) state_->keys.insert(std::move(keys[i]));
  return failures;
}

std::size_t DownloadArchive::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->keys.size();
}

const std::vector<ArchiveWarning>& DownloadArchive::warnings() const { return state_->warnings; }

std::size_t DownloadArchive::damagedLines() const { return state_->damagedLines; }

}  // namespace ombrik
