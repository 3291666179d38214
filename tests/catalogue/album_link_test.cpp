/*
 * Checks the helpers that turn an album link into an id and request addresses and plan how an
 * album's tracks are paged. The id is the link's last non-empty path piece once the query and
 * fragment are dropped. PlanPages, ItemsOnPage and TrackRowNumber are checked together by walking
 * every planned page and comparing each row number against a count that runs down from the total.
 */
#include "catalogue/album_link.h"

#include "text/text_ops.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ombrik {
namespace {

TEST(AlbumLink, TakesTheLastPieceWithoutQueryOrFragment) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://www.ombrik-demo.example/album/3921767", "3921767"},
      {"https://www.ombrik-demo.example/album/3921767/", "3921767"},
      {"3921767", "3921767"},
      {"https://www.ombrik-demo.example/album/3921767?from=share", "3921767"},
      {"https://www.ombrik-demo.example/album/3921767/?x=1#y", "3921767"},
      {"https://www.ombrik-demo.example/album/3921767#top", "3921767"},
      {"album/abc def", "abc def"},  // taken verbatim otherwise
      {"https://h.example/专辑/🎵集", "🎵集"},
  };
  for (const auto& [link, id] : cases) {
    EXPECT_EQ(AlbumIdFromLink(link), std::optional<std::string>(id)) << link;
  }
  // Nothing is left once slashes, query and fragment are stripped, so no id is given.
  for (const char* none : {"", "/", "///", "?from=share", "/#x"}) {
    EXPECT_EQ(AlbumIdFromLink(none), std::nullopt) << none;
  }
}

TEST(AlbumLink, RequestAddressesUseTheConfiguredOrigin) {
  // The first request is a probe with pageSize 2, while track pages ask for 100. A trailing slash
  // on the origin is not doubled, and an empty origin falls back to the default one.
  EXPECT_EQ(FirstPageUrl("42"),
            "https://m.ombrik-demo.example/m-revision/common/album/"
            "queryAlbumTrackRecordsByPage?albumId=42&page=1&pageSize=2&asc=true");
  EXPECT_EQ(TrackPageUrl("42", 10, "http://127.0.0.1:8080/"),
            "http://127.0.0.1:8080/m-revision/common/album/"
            "queryAlbumTrackRecordsByPage?albumId=42&page=10&pageSize=100&asc=true");
  EXPECT_EQ(TrackApiOrigin(""), "https://m.ombrik-demo.example");
  // What a request line cannot carry goes escaped, as it would on the wire.
  EXPECT_EQ(FirstPageUrl("a b", "http://h"),
            "http://h/m-revision/common/album/"
            "queryAlbumTrackRecordsByPage?albumId=a%20b&page=1&pageSize=2&asc=true");
}

struct PlanCase {
  double total;
  int pageCount;
  std::vector<int> items;  // per page
  const char* firstNumber;
  const char* lastNumber;  // of the last item read, page by page
};

TEST(PagePlan, PagesItemsAndNumbers) {
  const PlanCase cases[] = {
      {250, 3, {100, 100, 50}, "250", "1"}, {200, 3, {100, 100, 0}, "200", "1"},
      {100, 2, {100, 0}, "100", "1"},       {5, 1, {5}, "5", "1"},
      {0, 1, {0}, nullptr, nullptr},
  };
  for (const PlanCase& c : cases) {
    const PagePlan plan = PlanPages(c.total);
    ASSERT_EQ(plan.pageCount, c.pageCount) << c.total;
    Text first, last;
    // Counts down across all pages: with a total of 250, page 1 gives 250 to 151 and page 3 gives
    // 50 to 1.
    int expectedNumber = static_cast<int>(c.total);
    for (int page = 1; page <= plan.pageCount; ++page) {
      ASSERT_EQ(ItemsOnPage(page, plan), c.items[page - 1]) << c.total << " page " << page;
      for (int k = 1; k <= ItemsOnPage(page, plan); ++k) {
        const Text number = TrackRowNumber(c.total, page, k);
        EXPECT_EQ(number, IntToText(expectedNumber--));
        if (first.empty()) first = number;
        last = number;
      }
    }
    EXPECT_EQ(first, Text(c.firstNumber ? c.firstNumber : ""));
    EXPECT_EQ(last, Text(c.lastNumber ? c.lastNumber : ""));
  }
  // The index text is one less than its argument.
  EXPECT_EQ(TrackIndexText(1), Text("0"));
  EXPECT_EQ(TrackIndexText(100), Text("99"));
  // Numbers depend on Total, the page and k only.
  EXPECT_EQ(TrackRowNumber(250, 3, 50), Text("1"));
  // Numbers are not clamped: total 30, page 1, k 40 gives 30 - 40 + 1 = -9.
  EXPECT_EQ(TrackRowNumber(30, 1, 40), Text("-9"));
}

TEST(PagePlan, FractionalAndHostileTotals) {
  // A total of 250.5 still plans 3 pages with 50 on the last, and keeps its fraction in the first
  // row number. A negative total gives -1 pages and 1e30 gives 0, so the page loop runs zero
  // times.
  EXPECT_EQ(PlanPages(250.5).pageCount, 3);
  EXPECT_EQ(ItemsOnPage(3, PlanPages(250.5)), 50);
  EXPECT_EQ(TrackRowNumber(250.5, 1, 1), Text("250.5"));
  EXPECT_EQ(PlanPages(-250).pageCount, -1);  // no page is fetched
  EXPECT_EQ(PlanPages(1e30).pageCount, 0);
}

}  // namespace
}  // namespace ombrik
