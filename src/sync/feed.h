// A podcast feed of what sync fetched into a folder, so that a podcast app follows the album
// from the listener's own disk: FOLDER/feed.xml, RSS 2.0 with the iTunes podcast namespace.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "sync/sync_state.h"

namespace ombrik {

struct FeedChannel {
  std::string albumId;
  std::string title;    // the album's name; empty: "专辑 ALBUM_ID"
  std::string feedUrl;  // where the folder is served, without a trailing "/"
};

// Rewrites FOLDER/feed.xml atomically: one item per track whose file is still in the folder,
// newest first, with title, enclosure (feedUrl + "/" + the percent-encoded file name, its size,
// the MIME type its first bytes show), a guid that never changes for a track (album id and
// track key, not a permalink), pubDate (when it was fetched) and itunes:episode (its place in
// the album). Empty on success, else why it failed.
std::string WriteFeed(const std::filesystem::path& folder, const FeedChannel& channel,
                      std::span<const FetchedTrack> tracks);

}  // namespace ombrik
