#include "cli/list_output.h"

#include <algorithm>

#include "cli/visible_text.h"

namespace ombrik::cli {
namespace {

// A TAB or line break inside a title would split its line: it becomes a space. Other control
// characters are shown escaped.
void AppendField(std::string& out, std::string_view utf8) {
  // Nearly every field holds no byte to replace or escape and goes out as it is.
  if (std::none_of(utf8.begin(), utf8.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F || b == 0xC2;
      })) {
    out.append(utf8);
    return;
  }
  std::string field(utf8);
  std::replace_if(
      field.begin(), field.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  AppendVisibleText(out, field);
}

// Lines are gathered up to this size before they are written.
constexpr std::size_t kWriteEvery = 64 * 1024;

}  // namespace

void AppendTrackListLine(std::string& out, const Track& track, ListFormat format) {
  if (format == ListFormat::Tabs) {
    AppendField(out, track.number);
    out += '\t';
    AppendField(out, track.title);
    out += '\t';
    AppendField(out, track.playPath);
    out += '\n';
    return;
  }
  JsonObject(out)
      .ListNumber("number", track.number)
      .String("title", track.title)
      .String("playPath", track.playPath)
      .End();
  out += '\n';
}

void TrackListWriter::Write(const Track& track) {
  AppendTrackListLine(buffer_, track, format_);
  if (buffer_.size() >= kWriteEvery) Flush();
}

void TrackListWriter::Flush() {
  if (!failed_ && !buffer_.empty()) failed_ = std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size();
  buffer_.clear();
}

bool TrackListWriter::Finish() {
  Flush();
  return !failed_ && std::fflush(out_) == 0 && !std::ferror(out_);
}

}  // namespace ombrik::cli
