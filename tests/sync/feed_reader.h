// A feed as a podcast app reads it: feedparser's view (one line per item) and xmllint's verdict.
// Debian's own Python, which has the feedparser package.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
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

inline ReadFeed ReadWithFeedparser(const std::string& feed) {
  ReadFeed result;
  const std::string log = feed + ".feedparser";
  result.exitCode = Run({"/usr/bin/python3", "-c", kFeedparserScript, feed}, log);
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
inline std::string XmllintComplaints(const std::string& feed) {
  const std::string log = feed + ".xmllint";
  const int exitCode = Run({"xmllint", "--noout", feed}, log);
  return exitCode == 0 ? std::string{} : "exit " + std::to_string(exitCode) + ": " + ReadFile(log);
}

}  // namespace ombrik::testing
