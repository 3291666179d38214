#include "sync/feed.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <system_error>
#include <vector>

#include "download/audio_signature.h"
#include "platform/file.h"
#include "platform/utf8_path.h"
#include "sync/atomic_file.h"
#include "text/percent_encode.h"

namespace ombrik {
namespace {

constexpr const char* kItunesNamespace = "http://www.itunes.com/dtds/podcast-1.0.dtd";
constexpr const char* kUnknownType = "application/octet-stream";
// Enough for every signature AudioSignatureOf tells apart.
constexpr std::size_t kHeadBytes = 64;

// RFC 822 (with a four-digit year) in UTC. Not strftime: day and month names follow the locale.
std::string Rfc822(std::int64_t seconds) {
  static constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  using namespace std::chrono;
  const sys_seconds time{std::chrono::seconds{seconds}};
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char text[48];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d +0000", kDays[weekday{day}.c_encoding()],
                static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
                static_cast<int>(date.year()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
  return text;
}

// The type of an open file, from its first bytes.
std::string MimeTypeOfFile(const platform::File& in) {
  std::error_code error;
  std::string head(kHeadBytes, '\0');
  head.resize(in.ReadAt(0, head.data(), head.size(), error));
  const std::string_view type = MimeTypeOf(AudioSignatureOf(head));
  return type.empty() ? kUnknownType : std::string{type};
}

// XML 1.0 has no place for most control characters (nor U+FFFE, U+FFFF), and a title may hold
// them; each becomes U+FFFD so that the feed stays well-formed. NUL would end pugixml's string.
std::string XmlSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool control = byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
    const bool nonCharacter = byte == 0xEF && text.substr(i, 2) == "\xEF\xBF" && i + 2 < text.size() &&
                              (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE;
    if (control || nonCharacter) {
      out += "\xEF\xBF\xBD";
      if (nonCharacter) i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

void AddText(pugi::xml_node parent, const char* name, std::string_view text) {
  parent.append_child(name).text().set(XmlSafe(text).c_str());
}

// A track's item, or nothing when its file is no longer in the folder.
void AddItem(pugi::xml_node channel, const std::filesystem::path& folder, const std::string& base,
             const FetchedTrack& track) {
  if (!IsPlainFileName(track.fileName)) return;
  const std::filesystem::path file = folder / Utf8Path(track.fileName);
  // Opened once for its size and its first bytes: a regular file, or the one a link leads to.
  std::error_code ec;
  const platform::File in = platform::File::Open(file, {.regularOnly = true}, ec);
  std::int64_t size = 0;
  if (!in || in.Size(size)) return;

  pugi::xml_node item = channel.append_child("item");
  AddText(item, "title", track.title);
  pugi::xml_node enclosure = item.append_child("enclosure");
  enclosure.append_attribute("url").set_value((base + PercentEncodeName(track.fileName)).c_str());
  enclosure.append_attribute("length").set_value(std::to_string(size).c_str());
  enclosure.append_attribute("type").set_value(MimeTypeOfFile(in).c_str());
  pugi::xml_node guid = item.append_child("guid");
  guid.append_attribute("isPermaLink").set_value("false");
  guid.text().set(XmlSafe(track.albumId + ":" + track.trackKey).c_str());
  AddText(item, "pubDate", Rfc822(track.fetchedAt));
  if (track.albumIndex > 0) AddText(item, "itunes:episode", std::to_string(track.albumIndex));
}

}  // namespace

std::string PercentEncodeName(std::string_view name) { return PercentEncode(name, kUnreservedBytes); }

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  const std::filesystem::path path = Utf8Path(name);
  return path == path.filename();
}

std::string WriteFeed(const std::filesystem::path& folder, const FeedChannel& channel,
                      std::span<const FetchedTrack> tracks) {
  std::string base = channel.feedUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  base += "/";
  const std::string title = channel.title.empty() ? "专辑 " + channel.albumId : channel.title;

  pugi::xml_document document;
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version").set_value("1.0");
  declaration.append_attribute("encoding").set_value("UTF-8");
  pugi::xml_node rss = document.append_child("rss");
  rss.append_attribute("version").set_value("2.0");
  rss.append_attribute("xmlns:itunes").set_value(kItunesNamespace);
  pugi::xml_node node = rss.append_child("channel");
  AddText(node, "title", title);
  AddText(node, "link", base);
  AddText(node, "description", title);
  AddText(node, "language", "zh-cn");
  AddText(node, "generator", "Ombrik");
  if (!channel.author.empty()) AddText(node, "itunes:author", channel.author);
  // Newest first; tracks of one run share their second, and the later place is the newer episode.
  std::vector<const FetchedTrack*> order;
  for (const FetchedTrack& track : tracks) order.push_back(&track);
  std::stable_sort(order.begin(), order.end(), [](const FetchedTrack* a, const FetchedTrack* b) {
    return a->fetchedAt != b->fetchedAt ? a->fetchedAt > b->fetchedAt : a->albumIndex > b->albumIndex;
  });
  for (const FetchedTrack* track : order) AddItem(node, folder, base, *track);

  std::ostringstream out;
  document.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return ReplaceFileAtomically(folder / kFeedFileName, out.str());
}

}  // namespace ombrik
