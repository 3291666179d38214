// The list's lines as a script or a terminal reads them, and the rows handed over as they
// complete.
#include "cli/list_output.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "cli/terminal_window.h"
#include "cli/visible_text.h"

namespace ombrik::cli {
namespace {

std::array<Text, 3> Row(const std::string& number, const std::string& title, const std::string& playPath) {
  return {TextFromUtf8(number), TextFromUtf8(title), TextFromUtf8(playPath)};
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

// "t2": appended, as GCC 12 warns (wrongly) about "t" + std::to_string(n) at -O2.
Text Numbered(const char* prefix, int n) { return Text(std::string(prefix).append(std::to_string(n))); }

TEST(ListOutput, RowsAreHandedOverInOrderOnceCompleteAndNotKept) {
  std::vector<std::pair<int, std::array<Text, 3>>> handed;
  TerminalSettings settings;
  settings.err = nullptr;
  settings.quiet = true;
  settings.listRows = [&](int row, const std::array<Text, 3>& cells) { handed.emplace_back(row, cells); };
  TerminalWindow window(settings);
  for (int n = 0; n < 3; ++n) {
    const int row = window.InsertRow(Numbered("", 3 - n));
    EXPECT_EQ(row, n);
    EXPECT_EQ(handed.size(), static_cast<std::size_t>(n)) << "a row goes once the next one is inserted";
    window.SetCell(row, 1, Numbered("t", n));
    window.SetCell(row, 2, Numbered("p", n));
  }
  EXPECT_EQ(window.RowCount(), 3);
  EXPECT_EQ(window.CellText(0, 1), Text()) << "a handed row is not kept";
  EXPECT_EQ(window.CellText(2, 1), Text("t2"));
  window.ListingDone({});
  ASSERT_EQ(handed.size(), 3u);
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(handed[static_cast<std::size_t>(n)].first, n);
    EXPECT_EQ(handed[static_cast<std::size_t>(n)].second,
              (std::array<Text, 3>{Numbered("", 3 - n), Numbered("t", n), Numbered("p", n)}));
  }
  EXPECT_EQ(window.RowCount(), 3);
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
