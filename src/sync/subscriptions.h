// The albums a listener follows: subscriptions.toml, a file a person may also edit by hand.
//
//   [[album]]
//   link = "https://www.ombrik-demo.example/album/3921767"
//   folder = "/home/li/有声书/春江"
//   filename = "{index:03} {title}.{ext}"   # optional: how files are named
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
#include <vector>

namespace ombrik {

struct Subscription {
  std::string albumId;           // taken from the link
  std::string link;              // as given
  std::filesystem::path folder;  // absolute
  std::string filename;          // a name format; empty: the default
  bool embedMetadata = false;
  std::string album;    // tags, with embedMetadata
  std::string artist;   // tags, with embedMetadata
  std::string items;    // a track selection ("1-3,7,10-"); empty: every track
  std::string feedUrl;  // http(s) address where the folder is served; empty: no feed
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
// without link or folder, a link with no album id, a relative folder, a bad name format, item
// selection or feed address, or an album given twice is an error naming its line.
SubscriptionsLoad LoadSubscriptions(const std::filesystem::path& file);

// What is wrong with one subscription, in words; empty when nothing is.
std::string CheckSubscription(const Subscription& subscription);

// Writes the whole file atomically (a temporary file beside it, flushed, renamed over it, the
// folder flushed), creating its folder. Empty on success, else why it failed.
std::string SaveSubscriptions(const std::filesystem::path& file, std::span<const Subscription> subscriptions);

// The subscription of an album named by its link or its id; null when there is none.
const Subscription* FindSubscription(std::span<const Subscription> subscriptions, std::string_view linkOrAlbumId);

}  // namespace ombrik
