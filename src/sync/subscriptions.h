// The albums a listener follows: subscriptions.toml, a file a person may also edit by hand.
//
//   [[album]]
//   link = "https://www.ombrik-demo.example/album/3921767"
//   folder = "/home/li/有声书/春江"
//   filename = "{index:03} {title}.{ext}"   # optional: how files are named
//   windows_filenames = true               # optional: names Windows takes, on any file system
//   embed_metadata = true                  # optional, with album and artist
//   album = "春江花月夜"
//   artist = "李四"
//   items = "1-20"                         # optional: which places of the album
//   feed_url = "http://nas.local/春江"      # optional: keep FOLDER/feed.xml for podcast apps
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "album/selection.h"
#include "download/name_format.h"

namespace ombrik {

// A setting as the listener wrote it and as it was parsed, once, when the file was read or the
// options were taken: `text` is what the file keeps, `value` what the sync uses.
template <typename Value>
struct Parsed {
  std::string text;
  Value value;
};

// A name format or an item selection, parsed; nullopt when the text is not one.
std::optional<Parsed<NameFormat>> ParseFilenameSetting(std::string_view text);
std::optional<Parsed<ItemSelection>> ParseItemsSetting(std::string_view text);

// What can be wrong with the address a feed's folder is served at.
enum class FeedUrlProblem {
  None,
  NotHttp,          // neither http:// nor https://
  NoHost,           // nothing, or a path, after the scheme
  SpaceOrControl,   // a space or a control character
  QueryOrFragment,  // a "?" or "#": file names are appended to it
};
// "must start with http:// or https://", ... ; after the name of the setting.
std::string_view FeedUrlProblemText(FeedUrlProblem problem);

// A checked http(s) address where the folder is served.
class FeedUrl {
 public:
  // The address, or nullopt with `problem` set.
  static std::optional<FeedUrl> Parse(std::string_view text, FeedUrlProblem* problem = nullptr);
  const std::string& text() const { return text_; }

 private:
  explicit FeedUrl(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

struct Subscription {
  std::string albumId;                         // taken from the link
  std::string link;                            // as given
  std::filesystem::path folder;                // absolute
  std::optional<Parsed<NameFormat>> filename;  // how files are named; none: the default
  bool embedMetadata = false;
  std::string album;                           // tags, with embedMetadata
  std::string artist;                          // tags, with embedMetadata
  std::optional<Parsed<ItemSelection>> items;  // which places of the album; none: every track
  std::optional<FeedUrl> feedUrl;              // where the folder is served; none: no feed
  bool windowsFilenames = false;               // Windows' name rule even where the folder needs none
};

// What is wrong with a subscriptions file, where. line and column are 1-based; 0 when the
// problem is not on one line (the file cannot be read).
struct ConfigError {
  std::filesystem::path file;
  std::size_t line = 0;
  std::size_t column = 0;
  std::string message;
};

struct SubscriptionsLoad {
  std::vector<Subscription> subscriptions;
  std::optional<ConfigError> error;  // set: the file must not be rewritten
};

// Reads the file; a missing file holds no subscriptions. A file that does not parse, an entry
// without link or folder, a bad name format, item selection or feed address, an album given
// twice, or what CheckSubscription finds is an error naming its line.
SubscriptionsLoad LoadSubscriptions(const std::filesystem::path& file);

// What is wrong with a subscription whose settings are parsed, in words; empty when nothing is:
// a link with no album id, a relative folder, tags (album, artist) without embedMetadata. The
// file's loader and the subscribe command both ask it.
std::string CheckSubscription(const Subscription& subscription);

// Writes the whole file atomically (a temporary file beside it, flushed, renamed over it, the
// folder flushed), creating its folder. Empty on success, else why it failed.
std::string SaveSubscriptions(const std::filesystem::path& file, std::span<const Subscription> subscriptions);

// The subscription of an album named by its link or its id; null when there is none.
const Subscription* FindSubscription(std::span<const Subscription> subscriptions, std::string_view linkOrAlbumId);

}  // namespace ombrik
