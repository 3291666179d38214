// The daily sync's log stays bounded: past its limit the oldest lines go, whole, and the newest
// stay as they were.
#include "cli/sync_log.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/utf8_path.h"
#include "temp_dir.h"

namespace ombrik::cli {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// WholeLines drops everything up to and including the first line end. When there is none, the
// whole text is a partial line and nothing is kept.
TEST(SyncLog, WholeLinesDropWhatTheCutBeganMidLine) {
  const struct {
    std::string tail, kept;
  } cases[] = {
      {"", ""},
      {"no line end", ""},
      {"步完成\n2026-12-15 ombrik-sync: sync started\n", "2026-12-15 ombrik-sync: sync started\n"},
      {"\nA\nB\n", "A\nB\n"},
      {"x\nlast without end", "last without end"},
  };
  for (const auto& c : cases) EXPECT_EQ(WholeLines(c.tail), c.kept) << c.tail;
}

TEST(SyncLog, ALogPastItsLimitKeepsItsNewestWholeLines) {
  TempDir dir;
  const std::filesystem::path log = Utf8Path(dir / "sync.log");
  std::string text;
  // Each line is roughly thirty bytes, so the text just passes 5000 bytes.
  for (int i = 0; text.size() < 5000; ++i) text += "album 3921767 第" + std::to_string(i) + "集 fetched\n";
  WriteFile(log, text);

  // The file is over the first limit (4000), so it is cut down to at most the second (1000). An
  // empty result here goes with success.
  EXPECT_EQ(BoundLog(log, 4000, 1000), "");
  const std::string kept = ReadFile(log);
  EXPECT_LE(kept.size(), 1000u);
  // More than 900 kept means less than one line's worth of the 1000 allowed was given up to keep
  // lines whole.
  EXPECT_GT(kept.size(), 900u);
  ASSERT_TRUE(text.ends_with(kept));
  EXPECT_EQ(text[text.size() - kept.size() - 1], '\n') << "the first line kept is whole";
}

TEST(SyncLog, ASmallOrMissingLogStaysAsItIs) {
  TempDir dir;
  const std::filesystem::path log = Utf8Path(dir / "sync.log");
  EXPECT_EQ(BoundLog(log, 10, 5), "");
  EXPECT_FALSE(std::filesystem::exists(log));

  WriteFile(log, "0123456789");
  // A file exactly at the first limit is left untouched; it is trimmed only once it is larger.
  EXPECT_EQ(BoundLog(log, 10, 5), "");
  EXPECT_EQ(ReadFile(log), "0123456789");
}

}  // namespace
}  // namespace ombrik::cli
