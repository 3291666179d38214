// Which of an album's tracks a run takes: positions in album order ("1-3,7,10-"), and the
// tracks they pick with their places, which track numbers and name formats need.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "album/track.h"

namespace ombrik {

// Positions in list order, 1-based, as inclusive ranges; an open end is INT_MAX.
struct ItemSelection {
  std::vector<std::pair<int, int>> ranges;
  bool Contains(int position) const;
};
// "1-3,7,10-"; nullopt for a malformed or empty selection.
std::optional<ItemSelection> ParseItems(std::string_view text);

struct SelectedTracks {
  std::vector<Track> tracks;
  std::vector<int> albumIndexes;  // each track's place in the album, 1-based
};
// The tracks of `album` that `items` picks, all of them without a selection.
SelectedTracks SelectTracks(std::span<const Track> album, const std::optional<ItemSelection>& items);

}  // namespace ombrik
