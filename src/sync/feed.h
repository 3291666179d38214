// A podcast feed of what sync fetched into a folder, so that a podcast app follows the album
// from the listener's own disk: FOLDER/feed.xml, RSS 2.0 with the iTunes podcast namespace.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "sync/sync_state.h"

namespace ombrik {

struct FeedChannel {
  std::string albumId;
  std::string title;    // the album's name; empty: "专辑 ALBUM_ID"
  std::string feedUrl;  // where the folder is served; a trailing "/" is dropped
  std::string author;   // itunes:author when not empty (the subscription's artist)
};

inline constexpr const char* kFeedFileName = "feed.xml";

// The bytes of a file name as an address's path segment: RFC 3986's unreserved characters as
// they are, every other byte (UTF-8 included) as %XX.
std::string PercentEncodeName(std::string_view name);

// Whether a recorded file name names a file right in its folder: not empty, not "." or "..", and
// no separator (either slash on Windows) or drive that would lead elsewhere.
bool IsPlainFileName(std::string_view name);

// Rewrites FOLDER/feed.xml atomically: one item per track whose file is still in the folder,
// newest first, with title, enclosure (feedUrl + "/" + the percent-encoded file name, its size,
// the MIME type its first bytes show), a guid that never changes for a track (album id and
// track key, not a permalink), pubDate (when it was fetched) and itunes:episode (its place in
// the album). Empty on success, else why it failed.
std::string WriteFeed(const std::filesystem::path& folder, const FeedChannel& channel,
                      std::span<const FetchedTrack> tracks);

}  // namespace ombrik
