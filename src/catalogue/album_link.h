// From an album link to the album id, the album track service's request addresses, the page
// plan and the numbers of the list rows. Pure computation; the requests are the listing's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text/text.h"

namespace ombrik {

// Where the album track service lives unless the front end's settings say otherwise.
inline constexpr const char* kDefaultApiOrigin = "https://m.ombrik-demo.example";
inline constexpr const char* kTrackServicePath = "/m-revision/common/album/queryAlbumTrackRecordsByPage";

// scheme://host[:port] of the album track service: the configured origin when it is not empty
// (a trailing "/" dropped), else the built-in default.
std::string TrackApiOrigin(std::string_view configured = {});
// The origin, the service path and "?albumId=".
std::string TrackApiPrefix(std::string_view origin = {});

// The last non-empty "/"-piece of the link (UTF-8), after cutting off any query and fragment;
// nullopt when there is none (an empty link, or one made only of "/").
std::optional<std::string> AlbumIdFromLink(std::string_view link);

// Request addresses; an empty origin is the built-in default. Bytes of the album id that a
// request line cannot carry as they are come percent-escaped, as they go on the wire.
std::string FirstPageUrl(std::string_view albumId, std::string_view origin = {});
std::string TrackPageUrl(std::string_view albumId, int page, std::string_view origin = {});

struct PagePlan {
  double fullPages = 0;
  double rest = 0;
  int pageCount = 1;
};
PagePlan PlanPages(double total);
int ItemsOnPage(int page, const PagePlan& plan);

// The list number of track k (1-based) of the page, as the list shows it. Numbers run downward
// from the total: the first track of page 1 gets Total.
std::string TrackNumber(double total, int page, int k);

// k is 1-based on the page; the index is 0-based inside the answer's track array.
Text TrackIndexText(int k);
// TrackNumber as a Text.
Text TrackRowNumber(double total, int page, int k);

}  // namespace ombrik
