/*
 * Exercises the state that records fetched tracks and sync runs in a SQLite file. The first test
 * records single tracks, a non-durable batch for a second album, a track fetched again and two
 * runs, then drops the state and reopens the file, so each query reads only what reached disk. It
 * then reads the database through sqlite3 directly, bypassing the state, to check how outcomes are
 * stored and which journal mode the file keeps. The second test shows that opening refuses a file
 * that is not a database and leaves its bytes untouched, and that it also refuses a directory.
 */
#include "sync/sync_state.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/utf8_path.h"
#include "temp_dir.h"

namespace ombrik {
namespace {

using testing::TempDir;
using testing::WriteFile;

// Failures are reported, but the pointer is still returned, so each caller ASSERTs on it before
// use. A successful open must also leave the error text empty.
std::unique_ptr<SyncState> OpenOrFail(const std::filesystem::path& file) {
  std::string error;
  auto state = SyncState::Open(file, error);
  EXPECT_TRUE(state) << error;
  EXPECT_EQ(error, "");
  return state;
}

TEST(SyncState, WhatIsRecordedSurvivesReopening) {
  TempDir dir;
  // The two folders below the temporary one are never made by the test, so opening has to succeed
  // while they are absent.
  const std::filesystem::path file = dir.path() / "state" / "ombrik" / "state.sqlite";
  {
    auto state = OpenOrFail(file);
    ASSERT_TRUE(state);
    // The fields are album id, track key, play address, title, file name, bytes, fetch time and
    // place in the album. An empty returned string means the record was written.
    ASSERT_EQ(state->RecordFetched({"1000005", "/audio/1000005/1.wav", "https://h/audio/1000005/1.wav", "第1首",
                                    "001 第1首.wav", 100, 1'700'000'000, 1}),
              "");
    ASSERT_EQ(state->RecordFetched({"1000005", "/audio/1000005/2.wav", "https://h/audio/1000005/2.wav", "第2首",
                                    "002 第2首.wav", 200, 1'700'000'000, 2}),
              "");
    // Track 3 is fetched 100 seconds after the first two, so it sorts first on reading.
    ASSERT_EQ(state->RecordFetched({"1000005", "/audio/1000005/3.wav", "https://h/audio/1000005/3.wav", "第3首",
                                    "003 第3首.wav", 300, 1'700'000'100, 3}),
              "");
    // Several at once, as a sync's writer records them: one transaction, flushed by the next
    // durable record.
    const std::vector<FetchedTrack> batch{
        {"2000001", "/audio/2000001/1.wav", "https://h/audio/2000001/1.wav", "other", "other.wav", 1, 1'700'000'000, 1},
        {"2000001", "/audio/2000001/2.wav", "https://h/audio/2000001/2.wav", "more", "more.wav", 2, 1'700'000'001, 2}};
    // The later durable record of track 1 must carry this batch to disk, because album 2000001 is
    // expected to show two tracks after reopening.
    ASSERT_EQ(state->RecordFetched(batch, /*durable=*/false), "");
    // Fetched again (its file was deleted and the archive forgotten): the record is replaced.
    ASSERT_EQ(state->RecordFetched({"1000005", "/audio/1000005/1.wav", "https://mirror/audio/1000005/1.wav?t=2",
                                    "第1首", "001 第1首 (1).wav", 101, 1'700'000'050, 1}),
              "");
    // The end time of this failed run is what StateOf later reports as the last sync.
    SyncRun failed{0, "1000005", 1'700'000'090,          1'700'000'100, SyncOutcome::Failed, 5, 2, 1,
                   1, "",        {{"第4首", "HTTP 404"}}};
    ASSERT_EQ(state->RecordRun(failed), "");
    // This skipped run is newer than the failed one, yet StateOf ignores it for both the last sync
    // time and the last outcome.
    SyncRun skipped{0, "1000005", 1'700'000'200, 1'700'000'200, SyncOutcome::Skipped, 0, 0, 0, 0, "", {}};
    ASSERT_EQ(state->RecordRun(skipped), "");
  }

  // The state from the block above has been destroyed, so everything below is read back from the
  // file.
  auto state = OpenOrFail(file);
  ASSERT_TRUE(state);
  const std::vector<FetchedTrack> tracks = state->FetchedTracks("1000005");
  // There are three tracks, not four, because recording track 1 again replaced its row instead of
  // adding one.
  ASSERT_EQ(tracks.size(), 3u);
  // Newest first; of one second, the later place first.
  EXPECT_EQ(tracks[0].albumIndex, 3);
  // Order by fetch time gives track 3 (…100), then track 1 (…050), then track 2 (…000). Each field
  // of track 1 comes from its second record.
  EXPECT_EQ(tracks[1].fileName, "001 第1首 (1).wav");
  EXPECT_EQ(tracks[1].playPath, "https://mirror/audio/1000005/1.wav?t=2");
  EXPECT_EQ(tracks[1].bytes, 101);
  EXPECT_EQ(tracks[1].fetchedAt, 1'700'000'050);
  EXPECT_EQ(tracks[2].title, "第2首");
  EXPECT_EQ(tracks[2].albumId, "1000005");
  EXPECT_EQ(tracks[2].trackKey, "/audio/1000005/2.wav");

  const AlbumState album = state->StateOf("1000005");
  EXPECT_EQ(album.fetchedTracks, 3);
  EXPECT_EQ(album.lastSyncAt, 1'700'000'100) << "a skipped run is no sync";
  EXPECT_EQ(album.lastOutcome, SyncOutcome::Failed);
  EXPECT_EQ(state->StateOf("2000001").fetchedTracks, 2);
  // An album never recorded gives zero tracks and an empty outcome.
  EXPECT_EQ(state->StateOf("7").fetchedTracks, 0);
  EXPECT_FALSE(state->StateOf("7").lastOutcome);

  // Runs come newest first.
  const std::vector<SyncRun> runs = state->Runs("1000005");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].outcome, SyncOutcome::Skipped);
  EXPECT_EQ(runs[1].outcome, SyncOutcome::Failed);
  EXPECT_EQ(runs[1].listed, 5);
  EXPECT_EQ(runs[1].newTracks, 2);
  ASSERT_EQ(runs[1].failures.size(), 1u);
  EXPECT_EQ(runs[1].failures[0].title, "第4首");
  EXPECT_EQ(runs[1].failures[0].reason, "HTTP 404");

  // A person reading the database sees words, and the journal is the shared one.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(PathUtf8(file).c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* select = nullptr;
  // The oldest run by id is the failed one, and its outcome is stored as the word "failed".
  sqlite3_prepare_v2(db, "SELECT outcome FROM runs ORDER BY id", -1, &select, nullptr);
  ASSERT_EQ(sqlite3_step(select), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)), "failed");
  sqlite3_finalize(select);
  // WAL mode is kept in the database file itself, so a separate connection reports it too.
  sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &select, nullptr);
  ASSERT_EQ(sqlite3_step(select), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)), "wal");
  sqlite3_finalize(select);
  sqlite3_close(db);
}

TEST(SyncState, AFileThatIsNoDatabaseIsRefusedAndKept) {
  TempDir dir;
  const std::string notDb = dir / "notes.sqlite";
  WriteFile(notDb, "these are my notes, not a database\n");
  std::string error;
  // Opening fails with an error, and the check below shows the file was not overwritten.
  EXPECT_FALSE(SyncState::Open(notDb, error));
  EXPECT_NE(error, "");
  EXPECT_EQ(testing::ReadFile(notDb), "these are my notes, not a database\n");

  error.clear();
  // A directory path is refused as well.
  EXPECT_FALSE(SyncState::Open(dir.path(), error));
  EXPECT_NE(error, "");
}

}  // namespace
}  // namespace ombrik
