/*
 * Tests what a start-up does to the database file it finds: an empty folder, older or newer
 * tables, stale history rows, a damaged, locked or full database. A test first shapes the file
 * with plain SQL or raw bytes, then runs init_storage_at, and finally reads the file again through
 * a raw connection or the returned stores. Versions sit in the meta table, one row per key, and
 * decide whether a table is upgraded in place, retired under a name with a time stamp, or left
 * alone while the start fails. Failures carry the step they happened in and a text, and
 * classify_start_failure works from that text alone. The clock is global state, so tests that pin
 * it need it reset afterwards.
 */
#include <fstream>
#include <functional>
#include <sstream>

#include "base/log.h"
#include "storage/task_history.h"
#include "storage_fixture.h"

namespace nolu::storage::testing {
namespace {
namespace fs = std::filesystem;

// Milliseconds since 1970. Retired tables carry this number in their names, for example
// media_queue_1700000000000.
constexpr std::int64_t kNow = 1'700'000'000'000;

// Columns of the task history as the first schema had them (no effective_params, no
// output_duration).
constexpr const char* kHistoryV1 =
    "CREATE TABLE task_history (id varchar NOT NULL PRIMARY KEY, task_type varchar NOT NULL, "
    "media_type varchar NOT NULL, status varchar NOT NULL, input_path varchar NOT NULL, output_path varchar, "
    "output_size integer, duration integer, title varchar, thumbnail varchar, created_at integer NOT NULL, "
    "finished_at integer NOT NULL, error_message varchar, task_data text NOT NULL)";

// Sorted by name so that tests can compare whole lists. SQLite's own tables are left out, such as
// sqlite_sequence, which appears as soon as a table uses AUTOINCREMENT. A retired table does show
// up, so a size of 5 also means that nothing was retired.
std::vector<std::string> table_names(Connection& c) {
  std::vector<std::string> names;
  auto rows =
      c.fetch_all("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  for (const auto& row : rows.value()) names.push_back(row.at(0).as_text());
  return names;
}

std::vector<std::string> columns_of(Connection& c, const std::string& table) {
  std::vector<std::string> names;
  auto rows = c.fetch_all("PRAGMA table_info(\"" + table + "\")");
  for (const auto& row : rows.value()) names.push_back(row.get_text("name").value());
  return names;
}

// Gives -1 when meta has no row for the key, which keeps "no version" apart from a stored version
// 0.
std::int64_t version_of(Connection& c, const std::string& key) {
  auto row = c.fetch_optional("SELECT version FROM meta WHERE name = ?", {key}).value();
  return row ? row->get_i64("version").value() : -1;
}

class StartUpTest : public ::testing::Test {
 protected:
  // The test clock outlives a single test. Without this reset, a time pinned in one test would
  // carry over into those that run after it in the same process.
  void TearDown() override { clock::set_for_testing({}); }
  fs::path file() const { return dir_ / "nolu.db"; }
  // Can be called repeatedly within a test; each call opens the same file again, which is how a
  // second program start is played through.
  Result<InitReport, InitError> start() { return init_storage_at(sqlite_url(file())); }
  // Builds an older database with plain SQL before the start-up.
  void prepare(std::initializer_list<std::string_view> statements) {
    // The connection lives as long as this helper, so it is gone before the start-up opens the
    // file.
    auto c = open_raw(file());
    for (auto sql : statements) exec(*c, sql);
  }
  void pin_clock(std::int64_t ms) {
    clock::set_for_testing([ms] { return ms; });
  }
  nolu::testing::TempDir dir_;
};

TEST_F(StartUpTest, EmptyFolderGetsEveryTableAndTheCurrentVersions) {
  auto r = start();
  ASSERT_TRUE(r.ok()) << r.error().fatal_text();
  EXPECT_EQ(r->stale_tasks_repaired, 0u);
  auto c = open_raw(file());
  EXPECT_EQ(table_names(*c), (std::vector<std::string>{"media_queue", "meta", "pending_temporary_files", "task_history",
                                                       "updater_guard_event"}));
  EXPECT_EQ(version_of(*c, "media_queue"), 3);
  EXPECT_EQ(version_of(*c, "task_history"), 3);
  // The version key is plural while the table in use is the singular updater_guard_event. Looking
  // the version up under the table's name would find nothing.
  EXPECT_EQ(version_of(*c, "updater_guard_events"), 3);
  EXPECT_EQ(version_of(*c, "pending_temporary_files"), 1);
  // The 14 columns of kHistoryV1 plus effective_params and output_duration.
  EXPECT_EQ(columns_of(*c, "task_history").size(), 16u);
  EXPECT_EQ(columns_of(*c, "media_queue"),
            (std::vector<std::string>{"id", "task_data", "created_at", "taken_at", "output_path", "cancelled_at"}));
  EXPECT_EQ(columns_of(*c, "updater_guard_event"), (std::vector<std::string>{"id", "success", "reason", "created_at"}));
  EXPECT_EQ(columns_of(*c, "meta"), (std::vector<std::string>{"name", "version"}));
}

// The query plan SQLite picks for `sql`, its detail lines joined.
std::string plan_of(Connection& c, const std::string& sql, const Params& params = {}) {
  // EXPLAIN QUERY PLAN reports how SQLite would run the statement without running it, so even a
  // take can be examined without changing a row. Each detail ends in a newline, which lets callers
  // match a line's end.
  std::string plan;
  auto rows = c.fetch_all("EXPLAIN QUERY PLAN " + sql, params);
  for (const auto& row : rows.value()) plan += row.get_text("detail").value() + "\n";
  return plan;
}

// A history written by a build without indexes gets them at the next start, at the same
// version, and the trim and the listings use them instead of sorting the table.
TEST_F(StartUpTest, HistoryGetsTheIndexesOfItsListingsWithoutANewVersion) {
  // The table is already at version 3 and has its columns but no indexes. Creating them must
  // therefore not depend on a version step.
  prepare({"CREATE TABLE meta (name text NOT NULL PRIMARY KEY, version integer NOT NULL DEFAULT 0)",
           "INSERT INTO meta (name, version) VALUES ('task_history', 3)", task_history_table_def()});
  ASSERT_TRUE(start().ok());
  ASSERT_TRUE(start().ok());  // a second start finds them there
  auto c = open_raw(file());
  EXPECT_EQ(version_of(*c, "task_history"), 3);
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT id FROM task_history ORDER BY finished_at DESC LIMIT 2000", "task_history_finished_at"},
      {"SELECT id FROM task_history ORDER BY created_at DESC, id DESC LIMIT 50", "task_history_created_at"},
      {"SELECT id FROM task_history WHERE status = 'finished' AND output_path IS NOT NULL "
       "ORDER BY created_at DESC, id DESC LIMIT 50",
       "task_history_status_created_at"},
  };
  for (const auto& [sql, index] : cases) {
    const std::string plan = plan_of(*c, sql);
    // Searching for "INDEX " and the name accepts both "USING INDEX" and "USING COVERING INDEX",
    // as SQLite may pick either wording for the same index.
    EXPECT_NE(plan.find("INDEX " + index), std::string::npos) << sql << "\n" << plan;
    // "TEMP B-TREE" is how SQLite reports a separate sort. Its absence means the index also
    // delivers the order, so a LIMIT can stop early.
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << sql << "\n" << plan;
  }
}

// The take finds the oldest waiting row through the waiting rows' index, whichever way the
// table came to be, and an existing queue gets the index at the version it has.
TEST_F(StartUpTest, TheTakeGoesThroughTheWaitingRowsIndexWithoutANewVersion) {
  const std::string meta = "CREATE TABLE meta (name text NOT NULL PRIMARY KEY, version integer NOT NULL DEFAULT 0)";
  struct Case {
    const char* name;
    std::vector<std::string> before;  // the file as an earlier build left it
  };
  // Four ways to reach the same table. In the last one the old table is renamed and its index goes
  // along with it, still under its old name. Index names are unique within a database, so the new
  // table gets its own index only if that name is free again.
  const Case cases[] = {
      {"a new file", {}},
      {"the current version without the index",
       {meta, "INSERT INTO meta VALUES ('media_queue', 3)", media_queue_table_def()}},
      {"version 1, upgraded",
       {meta, "INSERT INTO meta VALUES ('media_queue', 1)",
        "CREATE TABLE media_queue (id integer NOT NULL PRIMARY KEY AUTOINCREMENT, task_data text NOT NULL, "
        "created_at integer NOT NULL)"}},
      {"a table of no known version, retired with its index",
       {media_queue_table_def(), media_queue_waiting_index_def()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nolu::testing::TempDir dir;
    const fs::path db = dir / "nolu.db";
    {
      auto raw = open_raw(db);
      for (const std::string& sql : c.before) exec(*raw, sql);
    }
    ASSERT_TRUE(init_storage_at(sqlite_url(db)).ok());
    ASSERT_TRUE(init_storage_at(sqlite_url(db)).ok());  // a second start finds it there
    auto raw = open_raw(db);
    EXPECT_EQ(version_of(*raw, "media_queue"), 3);
    // The statement is the one the store itself hands out, so the test follows any change to the
    // take. It has one parameter, which is bound here for planning.
    const std::string plan = plan_of(*raw, std::string(media_queue_take_statement()), {std::int64_t{1}});
    EXPECT_NE(plan.find("INDEX media_queue_waiting"), std::string::npos) << plan;
    // The newline matters: a bare "SCAN media_queue" line is a walk through the whole table, while
    // "SCAN media_queue USING INDEX ..." goes through the index and is allowed.
    EXPECT_EQ(plan.find("SCAN media_queue\n"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
  }
}

TEST_F(StartUpTest, SecondStartUpKeepsRowsAndRetiresNothing) {
  auto first = start();
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(first->stores.media_queue.enqueue_media_task(task_json("convert-to-video", "a")).ok());
  ASSERT_TRUE(start().ok());
  auto c = open_raw(file());
  EXPECT_EQ(table_names(*c).size(), 5u);
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM media_queue"), 1);
}

TEST_F(StartUpTest, QueueOfVersionOneKeepsItsRowsWaitingUnderTheNewColumns) {
  {
    // A version 1 queue: no taken_at, output_path or cancelled_at. The inner block closes this
    // connection before the start-up runs.
    auto c = open_raw(file());
    exec(*c, "CREATE TABLE meta (name text NOT NULL PRIMARY KEY, version integer NOT NULL DEFAULT 0)");
    exec(*c, "INSERT INTO meta VALUES ('media_queue', 1)");
    exec(*c,
         "CREATE TABLE \"media_queue\" ( \"id\" integer NOT NULL PRIMARY KEY AUTOINCREMENT, "
         "\"task_data\" text NOT NULL, \"created_at\" integer NOT NULL )");
    exec(*c, "INSERT INTO media_queue (task_data, created_at) VALUES ('" + task_json("watermark", "old") + "', 5)");
  }
  ASSERT_TRUE(start().ok());
  auto c = open_raw(file());
  EXPECT_EQ(version_of(*c, "media_queue"), 3);
  EXPECT_EQ(table_names(*c).size(), 5u) << "nothing retired";
  // The old created_at of 5 shows that the row itself was kept, and the empty taken_at that it
  // counts as waiting under the new columns.
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM media_queue WHERE taken_at IS NULL AND created_at = 5"), 1);
  auto again = start();
  ASSERT_TRUE(again.ok());
  auto taken = again->stores.media_queue.dequeue_media_task(read_test_task).value();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->key.task_id, "old");
}

TEST_F(StartUpTest, QueueOfVersionTwoKeepsItsTakenRowsAndOutputsUnmarked) {
  {
    auto c = open_raw(file());
    exec(*c, "CREATE TABLE meta (name text NOT NULL PRIMARY KEY, version integer NOT NULL DEFAULT 0)");
    exec(*c, "INSERT INTO meta VALUES ('media_queue', 2)");
    // Version 2 has taken_at and output_path but not yet cancelled_at. One row is running and one
    // is waiting, so the upgrade must keep both states apart.
    exec(*c,
         "CREATE TABLE \"media_queue\" ( \"id\" integer NOT NULL PRIMARY KEY AUTOINCREMENT, "
         "\"task_data\" text NOT NULL, \"created_at\" integer NOT NULL, \"taken_at\" integer, "
         "\"output_path\" text )");
    exec(*c, "INSERT INTO media_queue (task_data, created_at, taken_at, output_path) VALUES ('" +
                 task_json("watermark", "running") + "', 5, 6, '/out/r.mp4')");
    exec(*c, "INSERT INTO media_queue (task_data, created_at) VALUES ('" + task_json("watermark", "waiting") + "', 7)");
  }
  auto started = start();
  ASSERT_TRUE(started.ok()) << started.error().fatal_text();
  auto c = open_raw(file());
  EXPECT_EQ(version_of(*c, "media_queue"), 3);
  EXPECT_EQ(table_names(*c).size(), 5u) << "nothing retired";
  auto taken = started->stores.media_queue.list_taken_media_tasks().value();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].output_path, "/out/r.mp4");
  // The added cancelled_at is empty for old rows, and empty reads as not cancelled, so a task that
  // was running before the upgrade can still be run again.
  EXPECT_FALSE(taken[0].cancelled);
  EXPECT_EQ(started->stores.media_queue.count_media_queue().value(), 1);
}

// A start cut off after the queue's new columns were committed but before its version
// was written (as an earlier build wrote them, one after the other) finds every column in
// place under the old version: it starts, keeps the rows and writes the version. A column
// spelt in another case is that column to SQLite, and is not added again either.
TEST_F(StartUpTest, AQueueUpgradeCutBeforeItsVersionWasWrittenStillStarts) {
  const std::string all_columns =
      "CREATE TABLE \"media_queue\" ( \"id\" integer NOT NULL PRIMARY KEY AUTOINCREMENT, "
      "\"task_data\" text NOT NULL, \"created_at\" integer NOT NULL, \"taken_at\" integer, "
      "\"output_path\" text, \"cancelled_at\" integer )";
  const std::string other_case =
      "CREATE TABLE \"media_queue\" ( \"id\" integer NOT NULL PRIMARY KEY AUTOINCREMENT, "
      "\"task_data\" text NOT NULL, \"created_at\" integer NOT NULL, \"Taken_At\" integer, "
      "\"OUTPUT_PATH\" text, \"Cancelled_at\" integer )";
  for (const std::string* table : {&all_columns, &other_case}) {
    for (int version : {1, 2}) {
      // Compares addresses, not texts: the loop holds pointers to the two strings, so this tells
      // which of them is in use.
      const std::string name = "version " + std::to_string(version) + (table == &other_case ? ", other case" : "");
      // The four rounds share one path, so the database of the round before has to go first. In
      // the first round there is no file, and remove does nothing.
      fs::remove(file());
      {
        auto c = open_raw(file());
        exec(*c, "CREATE TABLE meta (name text NOT NULL PRIMARY KEY, version integer NOT NULL DEFAULT 0)");
        exec(*c, "INSERT INTO meta VALUES ('media_queue', " + std::to_string(version) + ")");
        exec(*c, *table);
        exec(*c, "INSERT INTO media_queue (task_data, created_at) VALUES ('" + task_json("watermark", "w") + "', 5)");
      }
      // The first start meets the old version with its columns in place; the second meets version
      // 3. Both must leave the single row waiting.
      for (int start_number = 1; start_number <= 2; ++start_number) {
        auto started = start();
        ASSERT_TRUE(started.ok()) << name << ", start " << start_number << ": " << started.error().fatal_text();
        EXPECT_EQ(started->stores.media_queue.count_media_queue().value(), 1) << name;
      }
      auto c = open_raw(file());
      EXPECT_EQ(version_of(*c, "media_queue"), 3) << name;
      EXPECT_EQ(table_names(*c).size(), 5u) << name << ": nothing retired";
    }
  }
}

// A program that meets tables of a later version stops instead of retiring or rewriting
// them, so that the later program finds its waiting tasks and history again.
TEST_F(StartUpTest, TablesOfANewerVersionAreLeftAsTheyAreAndStopTheStartUp) {
  struct Case {
    const char* key;
    const char* table;
    InitStep step;
  };
  // For the guard, the failure text names the plural updater_guard_events, although the table
  // itself is singular. The step tells the caller which part refused.
  for (const Case& k : {Case{"media_queue", "media_queue", InitStep::MediaQueue},
                        Case{"task_history", "task_history", InitStep::TaskHistory},
                        Case{"updater_guard_events", "updater_guard_events", InitStep::UpdaterGuard}}) {
    nolu::testing::TempDir dir;
    fs::path db = dir / "nolu.db";
    // A normal start first builds a complete database at the current versions, so the raised
    // version below is the one thing that can stop the next start.
    ASSERT_TRUE(init_storage_at(sqlite_url(db)).ok());
    {
      auto c = open_raw(db);
      // 9 lies above the current version 3. One key is raised per round, so each table's own check
      // is shown to stop the start.
      exec(*c, std::string("UPDATE meta SET version = 9 WHERE name = '") + k.key + "'");
      exec(*c, "INSERT INTO media_queue (task_data, created_at) VALUES ('" + task_json("watermark", "w") + "', 5)");
    }
    auto r = init_storage_at(sqlite_url(db));
    ASSERT_FALSE(r.ok()) << k.key;
    EXPECT_EQ(r.error().step, k.step);
    EXPECT_EQ(r.error().text, newer_version_text(k.table, 9));
    EXPECT_NE(r.error().text.find("this database was written by a newer version of Nolu kits"), std::string::npos);
    auto c = open_raw(db);
    EXPECT_EQ(version_of(*c, k.key), 9) << "the newer version stays";
    EXPECT_EQ(table_names(*c).size(), 5u) << "nothing retired";
    EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM media_queue"), 1) << "the waiting task stays";
  }
}

TEST_F(StartUpTest, QueueOfAnyOtherVersionIsRetiredWithItsRows) {
  // -1 stands for a file without a meta table and 0 for a stored version 0. Both lead to the same
  // result: the table is set aside with its rows and not upgraded.
  for (std::int64_t old_version : {-1, 0}) {
    nolu::testing::TempDir dir;
    fs::path db = dir / "nolu.db";
    {
      auto c = open_raw(db);
      // Two columns against the six of the current table, so the column count below shows that a
      // new table was made and the old one was not altered.
      exec(*c, "CREATE TABLE media_queue (id integer PRIMARY KEY, task_data text)");
      exec(*c, "INSERT INTO media_queue (task_data) VALUES ('old task')");
      if (old_version >= 0) {
        exec(*c, "CREATE TABLE meta (name text NOT NULL PRIMARY KEY, version integer NOT NULL DEFAULT 0)");
        exec(*c, "INSERT INTO meta VALUES ('media_queue', " + std::to_string(old_version) + ")");
      }
    }
    pin_clock(kNow);
    ASSERT_TRUE(init_storage_at(sqlite_url(db)).ok()) << old_version;
    auto c = open_raw(db);
    std::string retired = "media_queue_" + std::to_string(kNow);
    EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM \"" + retired + "\""), 1) << old_version;
    // The old row is not carried over: it stays in the retired table, and the new queue starts
    // empty.
    EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM media_queue"), 0);
    EXPECT_EQ(version_of(*c, "media_queue"), 3);
    EXPECT_EQ(columns_of(*c, "media_queue").size(), 6u);
  }
}

TEST_F(StartUpTest, HistoryColumnsAreAddedByVersion) {
  struct Case {
    std::optional<int> version;
    bool has_effective_params;  // before start-up
    bool has_output_duration;
  };
  // Version 1 lacks both columns; version 2 has effective_params; 3 has both (a later
  // version stops the start-up, see TablesOfANewerVersionAreLeftAsTheyAreAndStopTheStartUp).
  const Case cases[] = {{std::nullopt, false, false}, {1, false, false}, {2, true, false}, {3, true, true}};
  for (const auto& c : cases) {
    nolu::testing::TempDir dir;
    fs::path db = dir / "nolu.db";
    {
      auto raw = open_raw(db);
      exec(*raw, kHistoryV1);
      // Columns are added to match the stated version. At version 3 both are there, and adding one
      // again would fail as a duplicate column.
      if (c.has_effective_params) exec(*raw, "ALTER TABLE task_history ADD COLUMN effective_params TEXT");
      if (c.has_output_duration) exec(*raw, "ALTER TABLE task_history ADD COLUMN output_duration TEXT");
      exec(*raw,
           "INSERT INTO task_history (id, task_type, media_type, status, input_path, created_at, finished_at, "
           "task_data) VALUES ('t1', 'convert-to-audio', 'audio', 'finished', '/in.mp4', 1, 2, '{}')");
      exec(*raw, "CREATE TABLE meta (name text NOT NULL PRIMARY KEY, version integer NOT NULL DEFAULT 0)");
      if (c.version) exec(*raw, "INSERT INTO meta VALUES ('task_history', " + std::to_string(*c.version) + ")");
    }
    ASSERT_TRUE(init_storage_at(sqlite_url(db)).ok());
    auto raw = open_raw(db);
    auto cols = columns_of(*raw, "task_history");
    EXPECT_EQ(cols.size(), 16u) << c.version.value_or(-1);
    EXPECT_EQ(version_of(*raw, "task_history"), 3);
    // fetch_one finds t1 only if the table was altered in place. The added columns have no
    // default, so they read as null for the old row.
    auto row = raw->fetch_one("SELECT effective_params, output_duration FROM task_history WHERE id = 't1'").value();
    EXPECT_TRUE(row.at(0).is_null());
    EXPECT_TRUE(row.at(1).is_null());
  }
}

TEST_F(StartUpTest, OldPluralGuardTableIsRetiredAndTheSingularOneKept) {
  pin_clock(kNow);
  // Both spellings exist at version 2. The plural table is renamed with its row, the singular one
  // keeps its row, and the foreign key name 'someone_else' with version 9 is neither touched nor
  // taken for a newer database.
  prepare({"CREATE TABLE updater_guard_events (id integer PRIMARY KEY, ok integer)",
           "INSERT INTO updater_guard_events (ok) VALUES (1)",
           "CREATE TABLE updater_guard_event (id integer NOT NULL PRIMARY KEY AUTOINCREMENT, success integer NOT NULL, "
           "reason text, created_at integer NOT NULL)",
           "INSERT INTO updater_guard_event (success, reason, created_at) VALUES (0, 'kept', 5)",
           "CREATE TABLE meta (name text NOT NULL PRIMARY KEY, version integer NOT NULL DEFAULT 0)",
           "INSERT INTO meta VALUES ('updater_guard_events', 2)", "INSERT INTO meta VALUES ('someone_else', 9)"});
  ASSERT_TRUE(start().ok());
  auto c = open_raw(file());
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM \"updater_guard_events_" + std::to_string(kNow) + "\""), 1);
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM updater_guard_event WHERE reason = 'kept'"), 1);
  EXPECT_EQ(version_of(*c, "updater_guard_events"), 3);
  EXPECT_EQ(version_of(*c, "someone_else"), 9);
}

TEST_F(StartUpTest, ClockBefore1970NamesTheRetiredTableWithZero) {
  // A negative clock is read as 0, so the retired table becomes media_queue_0. A minus sign never
  // gets into the name.
  pin_clock(-5000);
  prepare({"CREATE TABLE media_queue (id integer PRIMARY KEY)"});
  ASSERT_TRUE(start().ok());
  auto c = open_raw(file());
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'media_queue_0'"), 1);
}

TEST_F(StartUpTest, FailedQueueMigrationRollsBackItsRename) {
  pin_clock(kNow);
  std::string retired = "media_queue_" + std::to_string(kNow);
  // The retired name is taken, so the rename fails and the create finds media_queue still there.
  prepare({"CREATE TABLE media_queue (id integer PRIMARY KEY)", "CREATE TABLE \"" + retired + "\" (x integer)"});
  auto r = start();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().step, InitStep::MediaQueue);
  EXPECT_EQ(r.error().fatal_text(),
            "failed to init media_queue: error returned from database: (code: 1) table \"media_queue\" already exists");
  auto c = open_raw(file());
  // The old one-column table is back under its own name and no version was written, so the failed
  // start leaves the queue in the state it was found in.
  EXPECT_EQ(columns_of(*c, "media_queue"), std::vector<std::string>{"id"});
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM meta WHERE name = 'media_queue'"), 0);
}

TEST_F(StartUpTest, UnwritableLocationFailsTheDbStep) {
  nolu::testing::TempHome home;
  nolu::testing::ScopedEnv env;
  // A DATABASE_URL in the caller's environment could otherwise decide the location; without it the
  // path comes out below the temporary home.
  env.unset("DATABASE_URL");
  fs::path entry = home.path() / ".local/share/nolu";
  fs::create_directories(entry.parent_path());
  // A regular file sits where the database's folder belongs, so the folder cannot be made and
  // SQLite reports 14, its "cannot open" error. This also works for a user whom file permissions
  // would not stop.
  std::ofstream(entry) << "a file where the folder should be";
  auto r = init_storage_at(detail::compute_database_url());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().step, InitStep::Db);
  EXPECT_EQ(r.error().fatal_text(),
            "failed to init db: error returned from database: (code: 14) unable to open database file");
}

// Rows are written through the fixture's own pool, and init_storage_at then opens the same file a
// second time. The pool stays open, so status_of reads what that start-up changed.
class StaleRepairTest : public StorageTest {
 protected:
  void add(const std::string& id, const std::string& status, std::int64_t created_at) {
    ASSERT_TRUE(history_store().save_task_history(history_row(id, status, created_at)).ok());
  }
  std::string status_of(const std::string& id) {
    return pool()->fetch_one("SELECT status FROM task_history WHERE id = ?", {id})->get_text("status").value();
  }
};

TEST_F(StaleRepairTest, RowsOlderThanTwoHoursBecomeInterruptedAtTheBoundary) {
  // Two hours are 7,200,000 ms. A row of exactly that age is kept and one a single millisecond
  // older is repaired, so the comparison is strict. "idle" is repaired like "processing", while
  // the three end states stay as they are at any age.
  add("just-over", "processing", kNow - 7'200'001);
  add("exactly", "processing", kNow - 7'200'000);
  add("hour", "processing", kNow - 3'600'000);
  add("idle-old", "idle", kNow - 9'000'000);
  add("done", "finished", kNow - 9'000'000);
  add("failed", "error", kNow - 9'000'000);
  add("stopped", "cancelled", kNow - 9'000'000);

  nolu::testing::TempDir logs;
  log::Options o;
  o.log_dir = logs.path();
  o.to_stdout = false;
  ASSERT_TRUE(log::init(o).ok());
  pin_clock(kNow);
  auto r = init_storage_at(sqlite_url(file()));
  // Shut down before the assertion, so that a failed start does not leave logging on for later
  // tests, and before the log file is read below.
  log::shutdown();
  ASSERT_TRUE(r.ok());
  // "just-over" and "idle-old".
  EXPECT_EQ(r->stale_tasks_repaired, 2u);

  EXPECT_EQ(status_of("just-over"), "error");
  EXPECT_EQ(status_of("idle-old"), "error");
  for (const char* id : {"exactly", "hour"}) EXPECT_EQ(status_of(id), "processing") << id;
  EXPECT_EQ(status_of("done"), "finished");
  EXPECT_EQ(status_of("failed"), "error");
  EXPECT_EQ(status_of("stopped"), "cancelled");
  // The repair also fills in the message and sets finished_at to the time of the start-up, not to
  // the time the task was created.
  auto row = pool()->fetch_one("SELECT error_message, finished_at FROM task_history WHERE id = 'just-over'").value();
  EXPECT_EQ(row.get_text("error_message").value(), "Task interrupted");
  EXPECT_EQ(row.get_i64("finished_at").value(), kNow);

  std::ifstream in(logs.path() / "nolu.log");
  std::stringstream content;
  content << in.rdbuf();
  std::string text = content.str();
  std::string line = "[nolu_lib][INFO] Marked 2 stale tasks as interrupted";
  auto at = text.find(line);
  EXPECT_NE(at, std::string::npos) << text;
  // Searches on from the end of the line just found: one summary line is expected, not one per
  // repaired row.
  EXPECT_EQ(text.find("stale tasks", at + line.size()), std::string::npos);
}

TEST_F(StaleRepairTest, ATaskStillTakenInTheQueueIsLeftForItsRerun) {
  add("taken", "processing", kNow - 9'000'000);
  add("gone", "processing", kNow - 9'000'000);
  ASSERT_TRUE(queue().enqueue_media_task(task_json("compress-video", "taken")).ok());
  ASSERT_TRUE(queue().enqueue_media_task(task_json("compress-video", "gone")).ok());
  // This row and the next have no task id to offer, one being no JSON at all and the other lacking
  // the field. They are marked as taken by hand further down, because a normal take would delete
  // them.
  ASSERT_TRUE(queue().enqueue_media_task("not json").ok());
  ASSERT_TRUE(queue().enqueue_media_task("{\"type\":\"compress-video\",\"args\":{}}").ok());
  // Takes the oldest row, which belongs to "taken"; "gone" keeps waiting. Both history rows are
  // equally old, so the queue state alone decides which one is repaired.
  ASSERT_TRUE(queue().dequeue_media_task(read_test_task).value());
  // A taken row whose request has no task id must not keep every old row alive.
  ASSERT_TRUE(pool()->execute("UPDATE media_queue SET taken_at = 1 WHERE task_data LIKE '%\"args\":{}%'").ok());
  // "gone" still waits: a waiting row does not keep an old processing row alive.
  ASSERT_TRUE(pool()->execute("UPDATE media_queue SET taken_at = 1 WHERE task_data = 'not json'").ok());
  pin_clock(kNow);
  auto r = init_storage_at(sqlite_url(file()));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->stale_tasks_repaired, 1u);
  EXPECT_EQ(status_of("taken"), "processing");
  EXPECT_EQ(status_of("gone"), "error");
}

TEST_F(StaleRepairTest, NothingStaleLogsNothingAndAPre1970ClockRepairsNothing) {
  // Created at 0, which is not below a cutoff of -7,200,000. Without the lower bound on the clock
  // the cutoff would be one millisecond earlier, with the same result.
  add("old", "processing", 0);
  pin_clock(-1);  // now_ms reads 0, the cutoff is -7,200,000
  auto r = init_storage_at(sqlite_url(file()));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->stale_tasks_repaired, 0u);
  EXPECT_EQ(status_of("old"), "processing");
}

TEST_F(StaleRepairTest, FailingRepairDoesNotStopTheStartUp) {
  // A trigger that refuses every change of the history makes the repair's statement fail
  // on a stale row; the table itself has all its columns.
  add("stale", "processing", kNow - 9'000'000);
  auto c = open_raw(file());
  exec(*c,
       "CREATE TRIGGER refuse_history_updates BEFORE UPDATE ON task_history BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto r = init_storage_at(sqlite_url(file()));
  ASSERT_TRUE(r.ok()) << r.error().fatal_text();
  // A failed repair is reported as 0 repaired rows, not as a failed start: old status marks are no
  // reason to keep the program from opening.
  EXPECT_EQ(r->stale_tasks_repaired, 0u);
  EXPECT_EQ(status_of("stale"), "processing");
}

// A database that cannot be used at start: what the failure says it is, so the program can
// tell the user and move a damaged file aside; the file itself is left as it was.
class BadDatabaseTest : public StartUpTest {
 protected:
  // A real database with rows, closed cleanly (no -wal left).
  void make_good() {
    // An assertion in this void helper returns to the caller, which then goes on with whatever
    // file exists; the test is marked as failed all the same.
    ASSERT_TRUE(start().ok());
    auto c = open_raw(file());
    exec(*c, "CREATE TABLE filler (x text)");
    // printf('%.500c', 'x') repeats the letter 500 times. 200 such rows are about 100,000 bytes,
    // so the file has many pages and both a cut in half and a zeroed page hit real content.
    for (int i = 0; i < 200; ++i) exec(*c, "INSERT INTO filler VALUES (printf('%.500c', 'x'))");
    // Moves everything from the write-ahead log into the main file. Otherwise intact pages in the
    // log could cover up the damage done to the file.
    exec(*c, "PRAGMA wal_checkpoint(TRUNCATE)");
  }
  std::string bytes_of(const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(BadDatabaseTest, RandomBytesAndAHalfCutFileAreDamagedAndLeftAsTheyWere) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
  const Case cases[] = {
      {"random bytes",
       [&] {
         // A simple generator with a fixed seed, so each run writes the same 64 KiB. The unsigned
         // multiplication wraps by definition, and the shift by 24 takes the top byte of each
         // step.
         std::string noise(64 * 1024, '\0');
         std::uint32_t x = 12345;
         for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
         std::ofstream(file(), std::ios::binary) << noise;
       }},
      {"cut in half",
       [&] {
         make_good();
         // The header at the front survives and still counts the pages of the whole file, so the
         // missing half is noticed although the start of the file looks right.
         fs::resize_file(file(), fs::file_size(file()) / 2);
       }},
      {"a zeroed page",
       [&] {
         make_good();
         std::fstream f(file(), std::ios::in | std::ios::out | std::ios::binary);
         // 4096 * 3 is byte 12,288, the start of the fourth page at SQLite's default page size.
         // The header page stays intact, so the file still opens as a database.
         f.seekp(4096 * 3);
         f << std::string(4096, '\0');
       }},
  };
  for (const Case& c : cases) {
    fs::remove(file());
    c.spoil();
    // Read after the damage, so the comparison below checks that the failed start wrote nothing,
    // neither a repair nor a new header.
    const std::string before = bytes_of(file());
    auto r = start();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(classify_start_failure(r.error().text), StartFailure::Damaged) << c.name << ": " << r.error().text;
    EXPECT_EQ(bytes_of(file()), before) << c.name << ": the damaged file is not written to";
  }
}

// A stored CREATE text with one byte changed, as a flipped bit leaves it: the pages stay
// sound, so only the columns tell.
void change_stored_create(const fs::path& file, const std::string& table, const std::string& from,
                          const std::string& to) {
  auto c = open_raw(file);
  // Lets a plain UPDATE change sqlite_master. Only the stored text changes; the table's rows and
  // pages are not rewritten to match it.
  exec(*c, "PRAGMA writable_schema = ON");
  // replace() changes each occurrence in the text, so callers pass the column name with its
  // quotes, and with its type where needed, to hit one column.
  exec(*c, "UPDATE sqlite_master SET sql = replace(sql, '" + from + "', '" + to +
               "') WHERE type = 'table' AND name = '" + table + "'");
  exec(*c, "PRAGMA writable_schema = OFF");
  exec(*c, "PRAGMA wal_checkpoint(TRUNCATE)");
}

TEST_F(BadDatabaseTest, AStoredTableTextWithAChangedColumnIsDamagedThoughItPassesTheCheck) {
  struct Case {
    const char* table;
    const char* from;
    const char* to;
    const char* told;  // what the failure names
  };
  // The four rounds cover a wrong name twice, a wrong type and a lost NOT NULL. "tezt" contains
  // none of the words SQLite derives a type from, so the column falls back to numeric affinity
  // instead of text.
  const Case cases[] = {
      {"task_history", "\"created_at\"", "\"cseated_at\"", "no column named \"created_at\""},
      {"media_queue", "\"task_data\" text", "\"task_data\" tezt", "column \"task_data\""},
      {"updater_guard_event", "\"success\" integer NOT NULL", "\"success\" integer", "column \"success\""},
      {"meta", "\"version\"", "\"vershon\"", "no column named \"version\""},
  };
  for (const Case& c : cases) {
    fs::remove(file());
    make_good();
    change_stored_create(file(), c.table, c.from, c.to);
    {
      auto raw = open_raw(file());
      // Confirms the premise: SQLite's own page check finds nothing here, so the failure below
      // must come from comparing the columns.
      EXPECT_EQ(raw->fetch_one("PRAGMA quick_check").value().at(0).as_text(), "ok") << c.table;
    }
    auto r = start();
    ASSERT_FALSE(r.ok()) << c.table;
    EXPECT_EQ(r.error().step, InitStep::Db) << c.table;
    EXPECT_EQ(classify_start_failure(r.error().text), StartFailure::Damaged) << c.table << ": " << r.error().text;
    // The text follows SQLite's wording for a broken schema with the table in brackets, and this
    // wording leads to Damaged. The part checked next names the column.
    EXPECT_NE(r.error().text.find(std::string("malformed database schema (") + c.table + ")"), std::string::npos)
        << r.error().text;
    EXPECT_NE(r.error().text.find(c.told), std::string::npos) << r.error().text;
  }
}

TEST_F(BadDatabaseTest, IntactAndMigratedTablesPassTheColumnCheck) {
  make_good();
  EXPECT_TRUE(start().ok()) << "a second start of the same file";
  // The same letters in another case, and a type spelled otherwise with the same affinity,
  // are the same column to SQLite.
  change_stored_create(file(), "task_history", "\"created_at\" integer", "\"Created_At\" INT");
  auto again = start();
  EXPECT_TRUE(again.ok()) << again.error().fatal_text();
}

// A table text naming its columns in another case (one flipped bit turns "status" into
// "Status") passes the check, and SQLite then names the stores' result columns that way:
// every store still reads its rows by its own spelling.
TEST_F(BadDatabaseTest, StoredColumnNamesInAnotherCaseStillReadTheirRows) {
  {
    // The inner block ends the first start's stores before the stored table texts are changed, so
    // no open connection keeps the old column names.
    auto first = start();
    ASSERT_TRUE(first.ok()) << first.error().fatal_text();
    const Stores& stores = first->stores;
    TaskHistoryRecord row = history_row("kept", "finished", 100);
    row.task_data = task_json("compress-video", "kept");
    ASSERT_TRUE(stores.task_history.save_task_history(row).ok());
    ASSERT_TRUE(stores.media_queue.enqueue_media_task(task_json("compress-video", "waiting")).ok());
    ASSERT_TRUE(stores.updater_guard.report_updater_failure(std::string("no network")).ok());
    ASSERT_TRUE(stores.pending_files.note_pending_file("/media/.part").ok());
  }
  // Chosen from columns that the listing, the search or the sort order relies on. A lookup of a
  // result column by exact spelling would fail on each of them.
  const std::pair<const char*, const char*> history_columns[] = {{"\"status\"", "\"Status\""},
                                                                 {"\"created_at\"", "\"CREATED_AT\""},
                                                                 {"\"task_data\"", "\"Task_Data\""},
                                                                 {"\"id\"", "\"ID\""}};
  for (const auto& [from, to] : history_columns) change_stored_create(file(), "task_history", from, to);
  change_stored_create(file(), "media_queue", "\"task_data\"", "\"Task_data\"");
  change_stored_create(file(), "updater_guard_event", "\"success\"", "\"Success\"");
  change_stored_create(file(), "pending_temporary_files", "\"path\"", "\"PATH\"");

  auto again = start();
  ASSERT_TRUE(again.ok()) << again.error().fatal_text();
  const Stores& stores = again->stores;
  auto listed = stores.task_history.list_task_history({});
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, "kept");
  EXPECT_EQ((*listed)[0].status, "finished");
  EXPECT_EQ((*listed)[0].created_at, 100);
  auto found = stores.task_history.find_task_history("kept");
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->status, "finished");
  EXPECT_EQ((*found)->task_data, task_json("compress-video", "kept"));

  // The take returns its row through the renamed "Task_data" column, so statements that write and
  // return rows are covered as well as plain reads.
  auto taken = stores.media_queue.dequeue_media_task(read_test_task);
  ASSERT_TRUE(taken.ok()) << taken.error();
  ASSERT_TRUE(taken->has_value());
  EXPECT_EQ((*taken)->key.task_id, "waiting");
  auto guard = stores.updater_guard.load_updater_guard_status();
  ASSERT_TRUE(guard.ok()) << guard.error();
  // The one failure reported before the rename is still counted, which needs "Success" to be read
  // as the success column.
  EXPECT_EQ(guard->effective_fail_count, 1);
  auto pending = stores.pending_files.list_pending_files();
  ASSERT_TRUE(pending.ok()) << pending.error();
  EXPECT_EQ(*pending, std::vector<std::string>{"/media/.part"});
}

TEST_F(BadDatabaseTest, ADamagedFileIsMovedAsideWithItsSidesAndANewOneStarts) {
  std::ofstream(file(), std::ios::binary) << "not a database at all";
  // The side files hold different texts, so a mix-up during the move would show below.
  std::ofstream(file().string() + "-wal") << "wal";
  std::ofstream(file().string() + "-shm") << "shm";
  pin_clock(kNow);  // 2023-11-14 22:13:20 UTC
  auto aside = set_aside_damaged_database(file());
  ASSERT_TRUE(aside.ok()) << aside.error();
  EXPECT_EQ(aside->filename().string(), "nolu.db.damaged-20231114-221320");
  EXPECT_EQ(bytes_of(*aside), "not a database at all");
  // The sides keep their endings after the new name, so they still belong to the moved database. A
  // log left behind under the old name could be taken for the new file's own.
  EXPECT_EQ(bytes_of(aside->string() + "-wal"), "wal");
  EXPECT_EQ(bytes_of(aside->string() + "-shm"), "shm");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(start().ok());
}

TEST_F(BadDatabaseTest, ADatabaseAnotherProgramHoldsIsLockedAndKeepsItsRows) {
  ASSERT_TRUE(start().ok());
  auto holder = open_raw(file());
  exec(*holder, "INSERT INTO media_queue (task_data, created_at) VALUES ('" + task_json("watermark", "w") + "', 5)");
  // Takes the write lock and keeps it until the COMMIT below, as another running program might.
  // The row above is committed beforehand, so it has to be there afterwards.
  exec(*holder, "BEGIN EXCLUSIVE");
  auto r = start();  // waits out the busy time-out
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(classify_start_failure(r.error().text), StartFailure::Locked) << r.error().text;
  exec(*holder, "COMMIT");
  ASSERT_TRUE(start().ok());
  EXPECT_EQ(scalar(*holder, "SELECT COUNT(*) FROM media_queue"), 1);
}

// A full disk answers SQLite's "database or disk is full"; a page limit makes the same
// error without filling a disk.
TEST_F(BadDatabaseTest, AFullDiskReadsAsFull) {
  auto c = open_raw(file());
  exec(*c, "CREATE TABLE t (x text)");
  auto pages = c->fetch_one("PRAGMA page_count").value().at(0).as_integer();
  // The limit equals the present size, so the file cannot grow by a single page.
  exec(*c, "PRAGMA max_page_count = " + std::to_string(pages));
  // 9,000 characters do not fit into one page of the default 4,096 bytes, so the insert needs new
  // pages and hits the limit.
  auto full = c->execute("INSERT INTO t VALUES (printf('%.9000c', 'x'))");
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(classify_start_failure(full.error()), StartFailure::Full) << full.error();
  // The remaining two outcomes need no real file, since the text alone is classified. A text that
  // matches none of the known kinds gives Other, so the user is not told of damage without cause.
  EXPECT_EQ(classify_start_failure(newer_version_text("media_queue", 4)), StartFailure::Newer);
  EXPECT_EQ(classify_start_failure("unable to open database file"), StartFailure::Other);
}

}  // namespace
}  // namespace nolu::storage::testing
