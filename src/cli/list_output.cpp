#include "cli/list_output.h"

#include <algorithm>

#include "cli/visible_text.h"

namespace ombrik::cli {
namespace {

// A TAB or line break inside a title would split its line: it becomes a space. Other control
// characters are shown escaped.
void AppendField(std::string& out, const Text& text) {
  // Printable ASCII, nearly every number and play address, is its own UTF-8 and needs no escape.
  const std::string_view bytes = text.view();
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
    out.append(bytes);
    return;
  }
  // Converted in place; what holds a byte to replace or escape (rare) is done again the long way.
  const std::size_t start = out.size();
  AppendTextAsUtf8(out, text);
  if (std::none_of(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F || b == 0xC2;
      })) {
    return;
  }
  std::string utf8 = out.substr(start);
  out.resize(start);
  std::replace_if(
      utf8.begin(), utf8.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  AppendVisibleText(out, utf8);
}

// Lines are gathered up to this size before they are written.
constexpr std::size_t kWriteEvery = 64 * 1024;

}  // namespace

std::string JsonString(const Text& text) { return JsonString(TextToUtf8(text)); }

std::string JsonString(const std::string& utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out + '"';
}

// List numbers are plain integers; anything else stays a string so the line is still JSON.
std::string JsonNumber(const Text& text) {
  const std::string_view s = text.view();
  const std::string_view digits = s.starts_with('-') ? s.substr(1) : s;
  const bool integer = !digits.empty() && digits.size() <= 15 &&
                       std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                       (digits.size() == 1 || digits[0] != '0');
  return integer ? std::string{s} : JsonString(text);
}

void AppendTrackListLine(std::string& out, const std::array<Text, 3>& row, ListFormat format) {
  if (format == ListFormat::Tabs) {
    AppendField(out, row[0]);
    out += '\t';
    AppendField(out, row[1]);
    out += '\t';
    AppendField(out, row[2]);
    out += '\n';
    return;
  }
  out.append("{\"number\":").append(JsonNumber(row[0]));
  out.append(",\"title\":").append(JsonString(row[1]));
  out.append(",\"playPath\":").append(JsonString(row[2])).append("}\n");
}

void TrackListWriter::Write(const std::array<Text, 3>& row) {
  AppendTrackListLine(buffer_, row, format_);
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
