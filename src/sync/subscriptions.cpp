/*
 * Loads and saves the subscriptions file as TOML. LoadSubscriptions reads the bytes through
 * ReadWhole under a size cap and parses them with toml++. Each [[album]] table then goes through
 * ReadEntry, which parses each setting and ends with FirstProblem, the same check
 * CheckSubscription gives to SaveSubscriptions. Errors carry the line and column of the offending
 * key or table, and a duplicate album id names the line of the first entry. SaveSubscriptions
 * validates every subscription before writing anything, writes the keys in a fixed order, and
 * replaces the file atomically.
 */
#include "sync/subscriptions.h"

#include <toml++/toml.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>

#include "album/selection.h"
#include "catalogue/album_link.h"
#include "download/name_format.h"
#include "platform/file.h"
#include "platform/utf8_path.h"
#include "sync/atomic_file.h"

namespace ombrik {
namespace {

// The keys of an [[album]] table, in the order the file is written.
constexpr std::string_view kLink = "link";
constexpr std::string_view kFolder = "folder";
constexpr std::string_view kFilename = "filename";
constexpr std::string_view kWindowsFilenames = "windows_filenames";
constexpr std::string_view kEmbedMetadata = "embed_metadata";
constexpr std::string_view kAlbum = "album";
constexpr std::string_view kArtist = "artist";
constexpr std::string_view kItems = "items";
constexpr std::string_view kFeedUrl = "feed_url";

// One thing wrong with a subscription and the key it is about, so a loaded file can point at
// that key's line.
struct Problem {
  // Always points at one of the key constants above, which live for the whole program, so the view
  // cannot dangle.
  std::string_view key;
  std::string message;
};

bool HasControlCharacter(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

FeedUrlProblem ProblemOfFeedUrl(std::string_view url) {
  // The checks run in order and the first one that fails is reported. For example, "nas.local" has
  // no "://", so the scheme is empty and the result is NotHttp.
  const auto schemeEnd = url.find("://");
  const std::string_view scheme = url.substr(0, schemeEnd == std::string_view::npos ? 0 : schemeEnd);
  if (scheme != "http" && scheme != "https") return FeedUrlProblem::NotHttp;
  const std::string_view rest = url.substr(schemeEnd + 3);
  if (rest.empty() || rest.front() == '/') return FeedUrlProblem::NoHost;
  if (HasControlCharacter(url) || url.find(' ') != std::string_view::npos) return FeedUrlProblem::SpaceOrControl;
  // Feed file names are appended after the address, so a query or fragment would swallow them.
  if (url.find_first_of("?#") != std::string_view::npos) return FeedUrlProblem::QueryOrFragment;
  return FeedUrlProblem::None;
}

// The problems a subscription's parsed settings can still have together.
std::optional<Problem> FirstProblem(const Subscription& s) {
  if (s.link.empty()) return Problem{kLink, "no link"};
  if (!AlbumIdFromLink(s.link)) return Problem{kLink, "the link names no album"};
  if (s.folder.empty()) return Problem{kFolder, "no folder"};
  if (!s.folder.is_absolute()) {
    return Problem{kFolder, "folder must be an absolute path (\"~\" is not expanded): " + PathUtf8(s.folder)};
  }
  if (!s.embedMetadata && (!s.album.empty() || !s.artist.empty())) {
    // Names whichever tag key is actually present, so the error points at a line that exists in
    // the file.
    return Problem{s.album.empty() ? kArtist : kAlbum, "album and artist are tags: they go with embed_metadata = true"};
  }
  return std::nullopt;
}

ConfigError ErrorAt(const std::filesystem::path& file, const toml::source_region& where, std::string message) {
  return {file, where.begin.line, where.begin.column, std::move(message)};
}

// A hand-written list of albums is small; anything bigger is no subscriptions file.
constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

std::optional<std::string> ReadWhole(const std::filesystem::path& file, bool& missing, std::string& why) {
  std::error_code error;
  platform::File in = platform::File::Open(file, {.regularOnly = true}, error);
  if (!in) {
    // missing is only set when opening fails, so LoadSubscriptions can treat an absent file as an
    // empty list while any other failure still fills why.
    missing = error == std::errc::no_such_file_or_directory;
    why = error == platform::NotARegularFile() ? "not a file" : error.message();
    return std::nullopt;
  }
  std::int64_t size = 0;
  std::string bytes;
  // A failing Size is reported as "not a file", the same wording as a non-regular file.
  if (in.Size(size)) {
    why = "not a file";
  } else if (static_cast<std::uint64_t>(size) > kMaxFileBytes) {
    why = "larger than " + std::to_string(kMaxFileBytes / (1024 * 1024)) + " MiB";
  } else {
    char buffer[64 * 1024];
    for (;;) {
      const std::size_t got = in.Read(buffer, sizeof buffer, error);
      // A read error stops nothing by itself: the loop ends on a zero-byte read and the filled why
      // turns the result into nullopt at the end.
      if (error) why = error.message();
      if (got == 0) break;
      bytes.append(buffer, got);
      // One byte past 16 MiB is enough to stop, and the bytes read so far are dropped.
      if (bytes.size() > kMaxFileBytes) {
        why = "larger than " + std::to_string(kMaxFileBytes / (1024 * 1024)) + " MiB";
        break;
      }
    }
  }
  if (!why.empty()) return std::nullopt;
  return bytes;
}

// Reads one [[album]] table into `out`, parsing each setting; an error names the line of the key
// that is wrong, or of the table when a key is missing.
std::optional<ConfigError> ReadEntry(const std::filesystem::path& file, const toml::table& table, Subscription& out) {
  // Remembers each key's source region, so that a later check on a parsed value can point at that
  // key's line.
  std::map<std::string_view, toml::source_region> where;
  std::string filename, items, feedUrl;
  // A key matches at most one string constant. folder and the two booleans get their own type
  // checks, and any key matching nothing is an error at the key itself.
  for (auto&& [key, value] : table) {
    const std::string_view name = key.str();
    std::string* text = nullptr;
    if (name == kLink) text = &out.link;
    if (name == kFilename) text = &filename;
    if (name == kAlbum) text = &out.album;
    if (name == kArtist) text = &out.artist;
    if (name == kItems) text = &items;
    if (name == kFeedUrl) text = &feedUrl;
    if (name == kFolder) {
      if (!value.is_string()) return ErrorAt(file, value.source(), "folder must be a string");
      out.folder = Utf8Path(value.as_string()->get());
    } else if (name == kEmbedMetadata || name == kWindowsFilenames) {
      if (!value.is_boolean()) return ErrorAt(file, value.source(), std::string{name} + " must be true or false");
      (name == kEmbedMetadata ? out.embedMetadata : out.windowsFilenames) = value.as_boolean()->get();
    } else if (text != nullptr) {
      if (!value.is_string()) return ErrorAt(file, value.source(), std::string{name} + " must be a string");
      *text = value.as_string()->get();
    } else {
      return ErrorAt(file, key.source(), "unknown key '" + std::string{name} + "'");
    }
    where[name] = value.source();
  }
  // A key that is absent falls back to the table's own region, so a missing link is reported at
  // the [[album]] line.
  const auto at = [&](std::string_view key) {
    const auto it = where.find(key);
    return it != where.end() ? it->second : table.source();
  };
  // An empty string counts as not given, which matches SaveSubscriptions leaving empty values out.
  if (!filename.empty()) {
    NameFormatResult parsed = ParseNameFormat(filename);
    if (!parsed.format) return ErrorAt(file, at(kFilename), "bad filename format: " + parsed.error.message);
    out.filename = Parsed<NameFormat>{filename, std::move(*parsed.format)};
  }
  if (!items.empty()) {
    out.items = ParseItemsSetting(items);
    if (!out.items) return ErrorAt(file, at(kItems), "bad item selection: " + items);
  }
  if (!feedUrl.empty()) {
    FeedUrlProblem problem = FeedUrlProblem::None;
    out.feedUrl = FeedUrl::Parse(feedUrl, &problem);
    if (!out.feedUrl) return ErrorAt(file, at(kFeedUrl), "feed_url " + std::string{FeedUrlProblemText(problem)});
  }
  // Runs only after every setting has parsed, so it judges the combination, e.g. an album tag
  // without embed_metadata.
  if (const auto problem = FirstProblem(out)) return ErrorAt(file, at(problem->key), problem->message);
  // Cannot fail: FirstProblem has already rejected a link with no album id.
  out.albumId = *AlbumIdFromLink(out.link);
  return std::nullopt;
}

// Starts from an empty load, so subscriptions read before the error are dropped along with it.
SubscriptionsLoad Failed(ConfigError error) {
  SubscriptionsLoad load;
  load.error = std::move(error);
  return load;
}

}  // namespace

// The text is kept exactly as written, so saving writes back the listener's own spelling.
std::optional<Parsed<NameFormat>> ParseFilenameSetting(std::string_view text) {
  NameFormatResult parsed = ParseNameFormat(text);
  if (!parsed.format) return std::nullopt;
  return Parsed<NameFormat>{std::string{text}, std::move(*parsed.format)};
}

std::optional<Parsed<ItemSelection>> ParseItemsSetting(std::string_view text) {
  std::optional<ItemSelection> parsed = ParseItems(text);
  if (!parsed) return std::nullopt;
  return Parsed<ItemSelection>{std::string{text}, std::move(*parsed)};
}

std::string_view FeedUrlProblemText(FeedUrlProblem problem) {
  switch (problem) {
    case FeedUrlProblem::None:
      return "is fine";
    case FeedUrlProblem::NotHttp:
      return "must start with http:// or https://";
    case FeedUrlProblem::NoHost:
      return "has no host";
    case FeedUrlProblem::SpaceOrControl:
      return "must not hold spaces or control characters";
    case FeedUrlProblem::QueryOrFragment:
      return "must not have a query or fragment";
  }
  // Reached only by a value outside the enumerators.
  return "is not an address";
}

std::optional<FeedUrl> FeedUrl::Parse(std::string_view text, FeedUrlProblem* problem) {
  const FeedUrlProblem found = ProblemOfFeedUrl(text);
  // problem is written even on success, where it becomes None.
  if (problem != nullptr) *problem = found;
  if (found != FeedUrlProblem::None) return std::nullopt;
  return FeedUrl(std::string{text});
}

std::string CheckSubscription(const Subscription& subscription) {
  const auto problem = FirstProblem(subscription);
  return problem ? problem->message : std::string{};
}

SubscriptionsLoad LoadSubscriptions(const std::filesystem::path& file) {
  bool missing = false;
  std::string why;
  const auto bytes = ReadWhole(file, missing, why);
  if (!bytes) {
    // A missing file is an empty list with no error. Any other read failure has line and column 0,
    // since it is on no line.
    if (missing) return {};
    return Failed({file, 0, 0, "cannot read the file: " + why});
  }

  toml::table root;
  const std::string source = PathUtf8(file);  // only named in the parser's messages
  try {
    root = toml::parse(*bytes, source);
  } catch (const toml::parse_error& e) {
    return Failed(ErrorAt(file, e.source(), std::string{e.description()}));
  }

  SubscriptionsLoad load;
  // "album" is the only top-level key allowed, so the loop below sees every entry of the file.
  for (auto&& [key, value] : root) {
    if (key.str() != "album") {
      return Failed(
          ErrorAt(file, key.source(), "unknown key '" + std::string{key.str()} + "' (albums go in [[album]])"));
    }
    const toml::array* entries = value.as_array();
    // An empty array (album = []) is accepted and yields no subscriptions. Otherwise every element
    // is a table, which makes the as_table dereference below valid.
    if (entries == nullptr || (!entries->empty() && !entries->is_array_of_tables())) {
      return Failed(ErrorAt(file, value.source(), "albums must be [[album]] tables"));
    }
    std::map<std::string, std::size_t> lineOf;  // album id -> line of its entry
    for (const toml::node& entry : *entries) {
      const toml::table& table = *entry.as_table();
      Subscription subscription;
      if (auto error = ReadEntry(file, table, subscription)) return Failed(std::move(*error));
      const std::size_t line = table.source().begin.line;
      // Duplicates are found by album id, so two different links to the same album still collide.
      const auto [it, added] = lineOf.emplace(subscription.albumId, line);
      if (!added) {
        return Failed(
            ErrorAt(file, table.source(),
                    "album " + subscription.albumId + " is already subscribed on line " + std::to_string(it->second)));
      }
      load.subscriptions.push_back(std::move(subscription));
    }
  }
  return load;
}

std::string SaveSubscriptions(const std::filesystem::path& file, std::span<const Subscription> subscriptions) {
  // Strings keep their characters (Chinese stays readable) and each value stays on its line.
  constexpr auto kFlags = toml::format_flags::allow_unicode_strings | toml::format_flags::allow_literal_strings;
  std::ostringstream out;
  out << "# Albums that \"ombrik-cli sync\" keeps up to date: one [[album]] table each.\n";
  // Used only as a set of album ids already written.
  std::map<std::string, bool> seen;
  for (const Subscription& s : subscriptions) {
    // Any bad subscription aborts the save before anything is written, so the file on disk stays
    // as it was.
    if (std::string why = CheckSubscription(s); !why.empty()) return "album " + s.link + ": " + why;
    const std::string albumId = *AlbumIdFromLink(s.link);
    if (!seen.emplace(albumId, true).second) return "album " + albumId + " is given twice";

    out << "\n[[album]]\n";
    const auto put = [&](std::string_view key, const std::string& value) {
      // Empty values are left out, and the booleans below are written only when true, because a
      // missing key loads as empty or false.
      if (!value.empty()) out << key << " = " << toml::toml_formatter{toml::value<std::string>{value}, kFlags} << "\n";
    };
    put(kLink, s.link);
    put(kFolder, PathUtf8(s.folder));
    if (s.filename) put(kFilename, s.filename->text);
    if (s.windowsFilenames) out << kWindowsFilenames << " = true\n";
    if (s.embedMetadata) out << kEmbedMetadata << " = true\n";
    put(kAlbum, s.album);
    put(kArtist, s.artist);
    if (s.items) put(kItems, s.items->text);
    if (s.feedUrl) put(kFeedUrl, s.feedUrl->text());
  }
  return ReplaceFileAtomically(file, out.str());
}

const Subscription* FindSubscription(std::span<const Subscription> subscriptions, std::string_view linkOrAlbumId) {
  const auto albumId = AlbumIdFromLink(linkOrAlbumId);
  for (const Subscription& s : subscriptions) {
    // Returns the first match in list order; a loaded list holds at most one subscription per
    // album id.
    if (s.link == linkOrAlbumId || (albumId && s.albumId == *albumId)) return &s;
  }
  return nullptr;
}

}  // namespace ombrik
