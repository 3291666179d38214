/*
 * Turns a user's item list such as "3,5-9,12-" into inclusive 1-based position ranges, then keeps
 * the album tracks whose position falls in any range. Each kept track's album position is stored
 * beside it.
 */
#include "album/selection.h"

#include <charconv>
#include <limits>

namespace ombrik {
namespace {

// Accepts only a whole run of digits from 1 to 1,000,000. A sign, trailing text or an empty piece
// gives nullopt, so "1-" is read as open rather than as a second number.
std::optional<int> Position(std::string_view digits) {
  int n = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || n < 1 || n > 1'000'000) {
    return std::nullopt;
  }
  return n;
}

}  // namespace

// A linear scan, so overlapping or repeated ranges are harmless: a track is kept once.
bool ItemSelection::Contains(int position) const {
  for (const auto& [first, last] : ranges) {
    if (position >= first && position <= last) return true;
  }
  return false;
}

std::optional<ItemSelection> ParseItems(std::string_view text) {
  ItemSelection selection;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (comma != std::string_view::npos && text.empty()) return std::nullopt;  // "1,"
    const std::size_t dash = piece.find('-');
    const auto first = Position(piece.substr(0, dash));
    if (!first) return std::nullopt;
    int last = *first;
    if (dash != std::string_view::npos) {
      const std::string_view end = piece.substr(dash + 1);
      // "12-" runs to int's maximum, covering every later track of any album.
      if (end.empty()) {
        last = std::numeric_limits<int>::max();
      } else if (const auto n = Position(end); n && *n >= *first) {
        last = *n;
      } else {
        // A reversed range such as "9-5" fails the whole list.
        return std::nullopt;
      }
    }
    selection.ranges.emplace_back(*first, last);
  }
  if (selection.ranges.empty()) return std::nullopt;
  return selection;
}

SelectedTracks SelectTracks(std::span<const Track> album, const std::optional<ItemSelection>& items) {
  SelectedTracks selected;
  for (std::size_t place = 0; place < album.size(); ++place) {
    const int position = static_cast<int>(place) + 1;
    // No selection keeps every track; albumIndexes stays parallel to tracks, e.g. items "2" on
    // three tracks gives index 2.
    if (items && !items->Contains(position)) continue;
    selected.tracks.push_back(album[place]);
    selected.albumIndexes.push_back(position);
  }
  return selected;
}

}  // namespace ombrik
