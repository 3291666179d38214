// The track list on standard output: TAB-separated lines or JSON lines, UTF-8.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "album/track.h"
#include "cli/json_object.h"

namespace ombrik::cli {

enum class ListFormat { Tabs, Json };

// One track (number, title, play address) as its line, appended to out.
void AppendTrackListLine(std::string& out, const Track& track, ListFormat format);

// The list written row by row as the rows come, through one buffer, so that a long listing
// neither waits for its last page nor keeps its rows.
class TrackListWriter {
 public:
  TrackListWriter(std::FILE* out, ListFormat format) : out_(out), format_(format) {}
  void Write(const Track& track);
  // Writes what is buffered; false when the output could not be written.
  bool Finish();

 private:
  void Flush();

  std::FILE* out_;
  ListFormat format_;
  std::string buffer_;
  bool failed_ = false;
};

}  // namespace ombrik::cli
