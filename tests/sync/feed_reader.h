// A feed as a podcast app reads it: one line per item, and whether the file is well-formed XML.
// On Linux that is feedparser's view (Debian's own Python, which has the feedparser package) and
// xmllint's verdict. On Windows neither is there (and under Wine a Linux program started from a
// Windows one gives back no process to wait for), so the feed is read in process with pugixml,
// the same fields the same way: any XML error makes the feed "bozo".
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <pugixml.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#else
#include "child_process.h"
#endif
#include "platform/utf8_path.h"
#include "temp_dir.h"

namespace ombrik::testing {

struct FeedItem {
  std::string guid;
  std::string url;
  std::string length;
  std::string type;
  std::string title;
  std::string published;  // pubDate in seconds since the epoch; empty when it has none
};

struct ReadFeed {
  int exitCode = -1;
  std::string log;  // the reader's own output, for failure messages
  std::string bozo;
  std::string title;
  std::vector<FeedItem> items;
};

#ifdef _WIN32

// "Tue, 14 Nov 2023 22:13:20 +0000" in seconds since the epoch; empty when it is not such a date.
inline std::string Rfc822Seconds(const char* date) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char month[4] = {};
  int day = 0, year = 0, hours = 0, minutes = 0, seconds = 0, zone = 0;
  if (std::sscanf(date, "%*3s, %d %3s %d %d:%d:%d %d", &day, month, &year, &hours, &minutes, &seconds, &zone) != 7) {
    return {};
  }
  for (unsigned m = 0; m < 12; ++m) {
    if (std::strcmp(month, kMonths[m]) != 0) continue;
    const std::chrono::sys_days midnight =
        std::chrono::year_month_day{std::chrono::year{year}, std::chrono::month{m + 1}, std::chrono::day(day)};
    const long long offset = (zone / 100 * 60 + zone % 100) * 60LL;
    return std::to_string(midnight.time_since_epoch() / std::chrono::seconds{1} + hours * 3600LL + minutes * 60LL +
                          seconds - offset);
  }
  return {};
}

inline ReadFeed ReadPodcastFeed(const std::filesystem::path& feed) {
  ReadFeed result;
  const std::string bytes = ReadFile(feed);
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(bytes.data(), bytes.size());
  result.exitCode = 0;
  result.bozo = parsed ? "0" : "1";
  result.log = std::string{parsed.description()} + " at byte " + std::to_string(parsed.offset) + "\n" + bytes;
  const pugi::xml_node channel = document.child("rss").child("channel");
  result.title = channel.child_value("title");
  for (const pugi::xml_node item : channel.children("item")) {
    const pugi::xml_node enclosure = item.child("enclosure");
    result.items.push_back({item.child_value("guid"), enclosure.attribute("url").value(),
                            enclosure.attribute("length").value(), enclosure.attribute("type").value(),
                            item.child_value("title"), Rfc822Seconds(item.child_value("pubDate"))});
  }
  return result;
}

// What is wrong with the file as XML; empty when it is well-formed.
inline std::string XmlComplaints(const std::filesystem::path& feed) {
  const std::string bytes = ReadFile(feed);
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(bytes.data(), bytes.size());
  return parsed ? std::string{} : std::string{parsed.description()} + " at byte " + std::to_string(parsed.offset);
}

#else

inline constexpr const char* kFeedparserScript = R"(
import sys, calendar, feedparser
d = feedparser.parse(sys.argv[1])
print("bozo", int(d.bozo), sep="\t")
print("title", d.feed.get("title", ""), sep="\t")
for e in d.entries:
    enc = e.enclosures[0] if e.get("enclosures") else {}
    published = e.get("published_parsed")
    print("item", e.get("id", ""), enc.get("href", ""), enc.get("length", ""), enc.get("type", ""),
          e.get("title", ""), calendar.timegm(published) if published else "", sep="\t")
)";

inline std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  return fields;
}

inline ReadFeed ReadPodcastFeed(const std::filesystem::path& feed) {
  ReadFeed result;
  const std::string log = PathUtf8(feed) + ".feedparser";
  result.exitCode = Run({"/usr/bin/python3", "-c", kFeedparserScript, PathUtf8(feed)}, log);
  result.log = ReadFile(log);
  std::istringstream lines(result.log);
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> f = Fields(line);
    if (f.size() == 2 && f[0] == "bozo") result.bozo = f[1];
    if (f.size() == 2 && f[0] == "title") result.title = f[1];
    if (f.size() >= 6 && f[0] == "item")
      result.items.push_back({f[1], f[2], f[3], f[4], f[5], f.size() > 6 ? f[6] : ""});
  }
  return result;
}

// xmllint's complaints; empty when the file is well-formed.
inline std::string XmlComplaints(const std::filesystem::path& feed) {
  const std::string log = PathUtf8(feed) + ".xmllint";
  const int exitCode = Run({"xmllint", "--noout", PathUtf8(feed)}, log);
  return exitCode == 0 ? std::string{} : "exit " + std::to_string(exitCode) + ": " + ReadFile(log);
}

#endif

}  // namespace ombrik::testing
