/*
 * Turns an album link into its id, builds the track service's request addresses from a configured
 * or default origin, and splits a track count into pages of 100. PlanPages feeds ItemsOnPage, and
 * row numbers count down from the total.
 */
#include "catalogue/album_link.h"

#include "text/numbers.h"
#include "text/text_ops.h"
#include "web/transfer.h"

namespace ombrik {

std::string TrackApiOrigin(std::string_view configured) {
  std::string origin(configured.empty() ? std::string_view(kDefaultApiOrigin) : configured);
  while (origin.ends_with('/')) origin.pop_back();
  return origin;
}

std::string TrackApiPrefix(std::string_view origin) { return TrackApiOrigin(origin) + kTrackServicePath + "?albumId="; }

std::optional<std::string> AlbumIdFromLink(std::string_view link) {
  // A shared link often carries "?from=..." or "#..."; neither belongs to the id.
  link = link.substr(0, link.find_first_of("?#"));
  // '/' is never part of another character in UTF-8, so a byte search finds the pieces.
  while (link.ends_with('/')) link.remove_suffix(1);
  if (link.empty()) return std::nullopt;
  const std::size_t slash = link.rfind('/');
  // For example, "a/b/123/?from=x" becomes "a/b/123" and then "123"; a link without '/' is the id
  // as it stands.
  return std::string(slash == std::string_view::npos ? link : link.substr(slash + 1));
}

std::string FirstPageUrl(std::string_view albumId, std::string_view origin) {
  return TrackApiPrefix(origin) + EscapeForRequestLine(std::string(albumId)) + "&page=1&pageSize=2&asc=true";
}

std::string TrackPageUrl(std::string_view albumId, int page, std::string_view origin) {
  return TrackApiPrefix(origin) + EscapeForRequestLine(std::string(albumId)) + "&page=" + std::to_string(page) +
         "&pageSize=100&asc=true";
}

PagePlan PlanPages(double total) {
  PagePlan plan;
  plan.fullPages = IntDiv(total, 100);
  plan.rest = Remainder(total, 100);
  // Always one page past the full ones: a total of 250 gives 2 full pages, a rest of 50 and 3
  // pages, while 200 gives 3 pages with a rest of 0.
  plan.pageCount = TruncToInt(plan.fullPages + 1.0);
  return plan;
}

int ItemsOnPage(int page, const PagePlan& plan) {
  // Pages before fullPages + 1 hold 100; the tolerance absorbs double rounding.
  if (page - (plan.fullPages + 1.0) < -0.0000001) return 100;
  return TruncToInt(plan.rest);
}

Text TrackIndexText(int k) { return NumberToText(k - 1.0); }

std::string TrackNumber(double total, int page, int k) {
  // For example, a total of 250, page 2 and k 1 gives 250 - 100 - 1 + 1 = 150.
  return NumberToString(total - (page - 1.0) * 100.0 - k + 1.0);
}

Text TrackRowNumber(double total, int page, int k) { return Text(TrackNumber(total, page, k)); }

}  // namespace ombrik
