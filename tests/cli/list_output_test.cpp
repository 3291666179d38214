// The list's lines as a script or a terminal reads them, and the rows handed over as they
// complete.
#include "cli/list_output.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "cli/terminal_report.h"
#include "cli/visible_text.h"

namespace ombrik::cli {
namespace {

Track Row(const std::string& number, const std::string& title, const std::string& playPath) {
  return {number, title, playPath};
}

TEST(ListOutput, LinesKeepTheirShapeWhateverTheTitleHolds) {
  struct Case {
    std::string title;
    std::string tabs;  // the title field of the TAB line
    std::string json;  // the title member of the JSON line
  };
  const Case cases[] = {
      {"第1首 春", "第1首 春", R"("第1首 春")"},
      {"a\tb\r\nc", "a b  c", R"("a\u0009b\u000d\u000ac")"},
      {"\x1b[31mred", "\\x1b[31mred", R"("\u001b[31mred")"},
      {"say \"hi\" \\ ok", "say \"hi\" \\ ok", R"("say \"hi\" \\ ok")"},
      {"\x7f", "\\x7f", R"("\u007f")"},
      {"🎵 坏\uFFFD", "🎵 坏\uFFFD", "\"🎵 坏\uFFFD\""},
  };
  for (const Case& c : cases) {
    std::string tabs;
    std::string json;
    const auto row = Row("7", c.title, "http://h/a.wav");
    AppendTrackListLine(tabs, row, ListFormat::Tabs);
    AppendTrackListLine(json, row, ListFormat::Json);
    EXPECT_EQ(tabs, std::string("7\t").append(c.tabs).append("\thttp://h/a.wav\n")) << c.title;
    EXPECT_EQ(json, std::string(R"({"number":7,"title":)")
                        .append(c.json)
                        .append(R"(,"playPath":"http://h/a.wav"})"
                                "\n"))
        << c.title;
  }
  // C1 controls come only from UTF-8 texts (code page 936 has none): CSI among them.
  EXPECT_EQ(VisibleText("x\xc2\x9b"
                        "2J\xc2\xa0y"),
            "x\\u009b2J\xc2\xa0y");
  // A number that is no plain integer stays a string, so the line is still JSON.
  std::string json;
  AppendTrackListLine(json, Row("1e+21", "t", "p"), ListFormat::Json);
  EXPECT_EQ(json, R"({"number":"1e+21","title":"t","playPath":"p"})"
                  "\n");
}

// Every JSON line of the command line comes from one writer: members in the order given,
// separated by commas, strings escaped, and nothing else added.
TEST(JsonObject, WritesMembersInOrderAsTheLinesHaveThem) {
  const auto written = [](auto fill) {
    std::string out = "[";
    JsonObject object(out);
    fill(object);
    object.End();
    return out;
  };
  EXPECT_EQ(written([](JsonObject&) {}), "[{}");
  EXPECT_EQ(written([](JsonObject& o) {
              o.ListNumber("number", "36").ListNumber("n", "007").String("title", "引号\"\\\t\x7F");
            }),
            "[{\"number\":36,\"n\":\"007\",\"title\":\"引号\\\"\\\\\\u0009\\u007f\"}");
  EXPECT_EQ(written([](JsonObject& o) {
              o.StringOrNull("path", std::nullopt)
                  .StringOrNull("reason", "HTTP 404")
                  .Integer("bytes", -1)
                  .Bool("tagged", false)
                  .Null("listed")
                  .Json("failures", "[]");
            }),
            R"([{"path":null,"reason":"HTTP 404","bytes":-1,"tagged":false,"listed":null,"failures":[]})");
}

TEST(ListOutput, TracksAreHandedOnInListOrderAsTheirPagesArrive) {
  std::vector<std::pair<int, Track>> handed;
  TerminalSettings settings;
  settings.err = nullptr;
  settings.quiet = true;
  ListingReport report(settings, [&](int place, const Track& track) { handed.emplace_back(place, track); });
  const std::vector<Track> first{Row("3", "a", "p"), Row("2", "b", "q")};
  const std::vector<Track> second{Row("1", "c", "r")};
  report.PageRead(1, first);
  EXPECT_EQ(handed.size(), 2u) << "a page goes on as soon as it is read";
  report.PageRead(2, second);
  ASSERT_EQ(handed.size(), 3u);
  for (int place = 0; place < 3; ++place) EXPECT_EQ(handed[static_cast<std::size_t>(place)].first, place);
  EXPECT_EQ(handed[2].second, second[0]);
  EXPECT_EQ(report.tracks(), 3);
}

TEST(ListOutput, AFailedWriteIsReported) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  TrackListWriter writer(full, ListFormat::Tabs);
  writer.Write(Row("1", "t", "p"));
  EXPECT_FALSE(writer.Finish());
  std::fclose(full);
}

}  // namespace
}  // namespace ombrik::cli
