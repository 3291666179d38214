#include "sync/sync_state.h"

#include <sqlite3.h>

#include <array>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/file_system.h"
#include "platform/folder.h"
#include "platform/utf8_path.h"

namespace ombrik {
namespace {

// Another process may hold the write lock for a while (a sync recording a track); wait for it
// rather than fail.
constexpr int kBusyTimeoutMs = 10'000;
constexpr int kSchemaVersion = 1;

// Outcomes are stored by name, so a person reading the database with sqlite3 sees words.
constexpr std::array<std::pair<SyncOutcome, std::string_view>, 5> kOutcomeNames{{
    {SyncOutcome::Synced, "synced"},
    {SyncOutcome::Failed, "failed"},
    {SyncOutcome::NotListed, "not listed"},
    {SyncOutcome::Skipped, "skipped"},
    {SyncOutcome::Cancelled, "cancelled"},
}};

std::optional<SyncOutcome> OutcomeNamed(std::string_view name) {
  for (const auto& [outcome, text] : kOutcomeNames) {
    if (text == name) return outcome;
  }
  return std::nullopt;
}

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS fetched_tracks (
  album_id    TEXT    NOT NULL,
  track_key   TEXT    NOT NULL,
  play_path   TEXT    NOT NULL,
  title       TEXT    NOT NULL,
  file_name   TEXT    NOT NULL,
  bytes       INTEGER NOT NULL,
  fetched_at  INTEGER NOT NULL,
  album_index INTEGER NOT NULL,
  PRIMARY KEY (album_id, track_key)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS runs (
  id         INTEGER PRIMARY KEY,
  album_id   TEXT    NOT NULL,
  started_at INTEGER NOT NULL,
  ended_at   INTEGER NOT NULL,
  outcome    TEXT    NOT NULL,
  listed     INTEGER NOT NULL,
  new_tracks INTEGER NOT NULL,
  fetched    INTEGER NOT NULL,
  failed     INTEGER NOT NULL,
  reason     TEXT    NOT NULL
);
CREATE INDEX IF NOT EXISTS runs_of_album ON runs (album_id, ended_at);
CREATE TABLE IF NOT EXISTS run_failures (
  run_id INTEGER NOT NULL REFERENCES runs (id) ON DELETE CASCADE,
  title  TEXT    NOT NULL,
  reason TEXT    NOT NULL
);
CREATE INDEX IF NOT EXISTS failures_of_run ON run_failures (run_id);
)sql";

// A prepared statement, finalized when it goes out of scope.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return statement_ != nullptr; }
  Statement& Bind(int index, std::string_view text) {
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(int index, std::int64_t value) {
    sqlite3_bind_int64(statement_, index, value);
    return *this;
  }
  // Ready to run again with new values.
  void Reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return statement_ ? sqlite3_step(statement_) : SQLITE_ERROR; }
  std::string Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return text ? std::string{text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))} : std::string{};
  }
  std::int64_t Int(int column) const { return sqlite3_column_int64(statement_, column); }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace

std::string_view SyncOutcomeName(SyncOutcome outcome) {
  for (const auto& [o, text] : kOutcomeNames) {
    if (o == outcome) return text;
  }
  return "unknown";
}

struct SyncState::Db {
  sqlite3* db = nullptr;
  // One connection, used by one call at a time: a transaction spans several statements.
  std::mutex mutex;

  ~Db() { sqlite3_close_v2(db); }

  std::string Error(std::string_view what) const { return std::string{what} + ": " + sqlite3_errmsg(db); }

  bool Exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

  // Runs `body` inside one write transaction; empty on success. Not `durable`: the commit does
  // not wait for the disk (the write-ahead log is flushed by the next durable commit).
  template <typename Body>
  std::string Transaction(std::string_view what, Body body, bool durable = true) {
    std::lock_guard lock(mutex);
    if (!durable) Exec("PRAGMA synchronous=NORMAL");
    std::string error = Commit(what, body);
    if (!durable) Exec("PRAGMA synchronous=FULL");
    return error;
  }

 private:
  template <typename Body>
  std::string Commit(std::string_view what, Body& body) {
    // IMMEDIATE takes the write lock up front, so the busy time-out covers the whole wait.
    if (!Exec("BEGIN IMMEDIATE")) return Error(what);
    if (!body()) {
      std::string error = Error(what);
      Exec("ROLLBACK");
      return error;
    }
    if (!Exec("COMMIT")) {
      std::string error = Error(what);
      Exec("ROLLBACK");
      return error;
    }
    return {};
  }
};

SyncState::SyncState(std::unique_ptr<Db> db) : db_(std::move(db)) {}
SyncState::~SyncState() = default;

namespace {

// An exclusive lock on a folder for as long as it lives; none when the folder cannot be opened
// (the set-up then goes on unguarded and reports what SQLite says).
using SetUpTurn = platform::FolderLock;

}  // namespace

std::unique_ptr<SyncState> SyncState::Open(const std::filesystem::path& file, std::string& error) {
  error.clear();
  if (file.has_parent_path()) {
    std::error_code ec;
    platform::CreateFolders(file.parent_path(), ec);
    if (ec) {
      error = "cannot create the folder " + PathUtf8(file.parent_path()) + ": " + ec.message();
      return nullptr;
    }
  }
  // Two processes setting up a new database at once: switching it to WAL answers "locked" at
  // once rather than wait, so the set-up is taken in turns, under a lock on the folder. (Not a
  // second descriptor of the database itself: closing it would drop SQLite's own locks.)
  const SetUpTurn turn(file.has_parent_path() ? file.parent_path() : std::filesystem::path("."));
  auto db = std::make_unique<Db>();
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  // SQLite takes file names in UTF-8 on every system.
  if (sqlite3_open_v2(PathUtf8(file).c_str(), &db->db, flags, nullptr) != SQLITE_OK) {
    error = db->db ? db->Error("cannot open " + PathUtf8(file)) : "cannot open " + PathUtf8(file) + ": out of memory";
    return nullptr;
  }
  sqlite3_busy_timeout(db->db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db->db, 1);
  // WAL lets readers and one writer of several processes work at once; FULL makes every
  // commit durable when it returns.
  // Every statement is finished before the set-up's transaction, which cannot commit while
  // one is still running.
  {
    Statement wal(db->db, "PRAGMA journal_mode=WAL");
    if (wal.Step() != SQLITE_ROW || wal.Text(0) != "wal") {
      error = db->Error("cannot use " + PathUtf8(file));
      return nullptr;
    }
  }
  if (!db->Exec("PRAGMA synchronous=FULL") || !db->Exec("PRAGMA foreign_keys=ON")) {
    error = db->Error("cannot use " + PathUtf8(file));
    return nullptr;
  }
  {
    Statement version(db->db, "PRAGMA user_version");
    if (version.Step() != SQLITE_ROW) {
      error = db->Error("cannot read " + PathUtf8(file));
      return nullptr;
    }
    if (version.Int(0) > kSchemaVersion) {
      error = PathUtf8(file) + " was made by a newer version of the program";
      return nullptr;
    }
  }
  error = db->Transaction("cannot set up " + PathUtf8(file), [&] {
    return db->Exec(kSchema) && db->Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
  });
  if (!error.empty()) return nullptr;
  return std::unique_ptr<SyncState>(new SyncState(std::move(db)));
}

std::string SyncState::RecordFetched(const FetchedTrack& track) { return RecordFetched(std::span(&track, 1)); }

std::string SyncState::RecordFetched(std::span<const FetchedTrack> tracks, bool durable) {
  if (tracks.empty()) return {};
  const std::string what = tracks.size() == 1 ? "cannot record the track " + tracks.front().title
                                              : "cannot record " + std::to_string(tracks.size()) + " tracks";
  return db_->Transaction(
      what,
      [&] {
        Statement insert(
            db_->db,
            "INSERT OR REPLACE INTO fetched_tracks (album_id, track_key, play_path, title, file_name, bytes, "
            "fetched_at, album_index) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        for (const FetchedTrack& t : tracks) {
          insert.Reset();
          insert.Bind(1, t.albumId).Bind(2, t.trackKey).Bind(3, t.playPath).Bind(4, t.title).Bind(5, t.fileName);
          insert.Bind(6, t.bytes).Bind(7, t.fetchedAt).Bind(8, std::int64_t{t.albumIndex});
          if (insert.Step() != SQLITE_DONE) return false;
        }
        return true;
      },
      durable);
}

std::string SyncState::RecordRun(const SyncRun& run) {
  return db_->Transaction("cannot record the run of album " + run.albumId, [&] {
    Statement insert(db_->db,
                     "INSERT INTO runs (album_id, started_at, ended_at, outcome, listed, new_tracks, fetched, failed, "
                     "reason) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.Bind(1, run.albumId).Bind(2, run.startedAt).Bind(3, run.endedAt).Bind(4, SyncOutcomeName(run.outcome));
    insert.Bind(5, std::int64_t{run.listed}).Bind(6, std::int64_t{run.newTracks});
    insert.Bind(7, std::int64_t{run.fetched}).Bind(8, std::int64_t{run.failed}).Bind(9, run.reason);
    if (insert.Step() != SQLITE_DONE) return false;
    const std::int64_t id = sqlite3_last_insert_rowid(db_->db);
    for (const TrackFailureRecord& failure : run.failures) {
      Statement add(db_->db, "INSERT INTO run_failures (run_id, title, reason) VALUES (?, ?, ?)");
      add.Bind(1, id).Bind(2, failure.title).Bind(3, failure.reason);
      if (add.Step() != SQLITE_DONE) return false;
    }
    return true;
  });
}

std::vector<FetchedTrack> SyncState::FetchedTracks(std::string_view albumId) const {
  std::lock_guard lock(db_->mutex);
  // Tracks of one run may share their second (older records do); the later place in the album is
  // the newer episode.
  Statement select(db_->db,
                   "SELECT track_key, play_path, title, file_name, bytes, fetched_at, album_index FROM fetched_tracks "
                   "WHERE album_id = ? ORDER BY fetched_at DESC, album_index DESC, track_key");
  select.Bind(1, albumId);
  std::vector<FetchedTrack> tracks;
  while (select.Step() == SQLITE_ROW) {
    tracks.push_back({std::string{albumId}, select.Text(0), select.Text(1), select.Text(2), select.Text(3),
                      select.Int(4), select.Int(5), static_cast<int>(select.Int(6))});
  }
  return tracks;
}

AlbumState SyncState::StateOf(std::string_view albumId) const {
  std::lock_guard lock(db_->mutex);
  AlbumState state;
  Statement count(db_->db, "SELECT count(*) FROM fetched_tracks WHERE album_id = ?");
  count.Bind(1, albumId);
  if (count.Step() == SQLITE_ROW) state.fetchedTracks = static_cast<int>(count.Int(0));
  Statement last(db_->db,
                 "SELECT ended_at, outcome FROM runs WHERE album_id = ? AND outcome <> 'skipped' "
                 "ORDER BY ended_at DESC, id DESC LIMIT 1");
  last.Bind(1, albumId);
  if (last.Step() == SQLITE_ROW) {
    state.lastSyncAt = last.Int(0);
    state.lastOutcome = OutcomeNamed(last.Text(1));
  }
  return state;
}

std::vector<SyncRun> SyncState::Runs(std::string_view albumId, int limit) const {
  std::lock_guard lock(db_->mutex);
  Statement select(db_->db,
                   "SELECT id, started_at, ended_at, outcome, listed, new_tracks, fetched, failed, reason FROM runs "
                   "WHERE album_id = ? ORDER BY ended_at DESC, id DESC LIMIT ?");
  select.Bind(1, albumId).Bind(2, std::int64_t{limit});
  std::vector<SyncRun> runs;
  while (select.Step() == SQLITE_ROW) {
    SyncRun run;
    run.id = select.Int(0);
    run.albumId = albumId;
    run.startedAt = select.Int(1);
    run.endedAt = select.Int(2);
    run.outcome = OutcomeNamed(select.Text(3)).value_or(SyncOutcome::Failed);
    run.listed = static_cast<int>(select.Int(4));
    run.newTracks = static_cast<int>(select.Int(5));
    run.fetched = static_cast<int>(select.Int(6));
    run.failed = static_cast<int>(select.Int(7));
    run.reason = select.Text(8);
    runs.push_back(std::move(run));
  }
  for (SyncRun& run : runs) {
    Statement failures(db_->db, "SELECT title, reason FROM run_failures WHERE run_id = ? ORDER BY rowid");
    failures.Bind(1, run.id);
    while (failures.Step() == SQLITE_ROW) run.failures.push_back({failures.Text(0), failures.Text(1)});
  }
  return runs;
}

}  // namespace ombrik
