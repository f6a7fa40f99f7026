/*
 * Checks how the database is located, opened, shared and queried, from the choice of the URL down
 * to reading single columns. The first tests work on the location and the URL parser, the next on
 * pools over temporary files or in memory, and the last on error texts, column lookup and the
 * schema versions. Many tests change state of the whole process, such as environment variables,
 * the working folder, the umask or the log, so that state is put back before a test ends. Cases
 * that need another process use a forked child or the sqlite3 command line program.
 */
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/log.h"
#include "storage/sqlite.h"
#include "storage_fixture.h"

namespace nolu::storage::testing {
namespace {
namespace fs = std::filesystem;

TEST(DatabaseLocation, DefaultUrlPointsIntoTheDataHomeAndCreatesTheFolder) {
  nolu::testing::TempHome home;
  nolu::testing::ScopedEnv env;
  env.unset("DATABASE_URL");
  fs::path folder = home.path() / ".local/share/nolu";
  ASSERT_FALSE(fs::exists(folder));
  EXPECT_EQ(detail::compute_database_url(), "sqlite://" + (folder / "nolu.db").string());
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST(DatabaseLocation, DatabaseUrlIsUsedUnchangedAndNoFolderIsMade) {
  nolu::testing::TempHome home;
  nolu::testing::ScopedEnv env;
  // An empty DATABASE_URL still counts as set: it comes back as it is and is not replaced by the
  // default location.
  for (std::string value : {"", "sqlite:///somewhere/else.db", "sqlite::memory:"}) {
    env.set("DATABASE_URL", value);
    EXPECT_EQ(detail::compute_database_url(), value);
  }
  EXPECT_FALSE(fs::exists(home.path() / ".local/share/nolu"));
}

TEST(DatabaseLocation, WithoutADataHomeTheFolderLiesInTheWorkingFolder) {
  nolu::testing::TempDir dir;
  nolu::testing::ScopedEnv env;
  env.unset("HOME");
  env.unset("XDG_DATA_HOME");
  fs::path before = fs::current_path();
  fs::current_path(dir.path());
  // The answer is relative to the working folder, so the call must run while that is the temporary
  // folder. The old folder is restored before the checks, and the new one is then looked up
  // through its full path.
  fs::path path = detail::compute_database_path();
  fs::current_path(before);
  EXPECT_EQ(path, fs::path(".") / "nolu" / "nolu.db");
  EXPECT_TRUE(fs::is_directory(dir.path() / "nolu"));
}

TEST(DatabaseLocation, AFileWhereTheFolderShouldBeIsLeftAlone) {
  nolu::testing::TempHome home;
  fs::path entry = home.path() / ".local/share/nolu";
  fs::create_directories(entry.parent_path());
  std::ofstream(entry) << "not a folder";
  // The path is still answered although its parent is a regular file, so a folder that cannot be
  // made is not reported at this step.
  EXPECT_EQ(detail::compute_database_path(), entry / "nolu.db");
  EXPECT_TRUE(fs::is_regular_file(entry));
}

TEST(DatabaseUrl, ParsesTheSqliteForms) {
  struct Case {
    std::string url;
    std::string filename;
    bool in_memory;
    bool read_only;
  };
  const Case cases[] = {
      {"sqlite:///tmp/a.db", "/tmp/a.db", false, false},
      {"sqlite:rel.db", "rel.db", false, false},
      {"/plain/path.db", "/plain/path.db", false, false},
      {"sqlite::memory:", "", true, false},
      {"sqlite://:memory:", "", true, false},
      {"sqlite:///tmp/a.db?mode=ro", "/tmp/a.db", false, true},
      {"sqlite:///tmp/a.db?mode=rwc", "/tmp/a.db", false, false},
      {"sqlite:///tmp/a.db?mode=memory", "/tmp/a.db", true, false},
      {"sqlite:///tmp/odd%3Fname%25.db", "/tmp/odd?name%.db", false, false},
      {"SQLite:///tmp/a.db", "/tmp/a.db", false, false},    // a scheme has no letter case
      {"sqlite:mysql:zz.db", "mysql:zz.db", false, false},  // the file name after the scheme is free
      {":memory:", "", true, false},
      {"", "", false, false},                            // SQLite's private temporary database
      {"./mysql:zz.db", "./mysql:zz.db", false, false},  // plain paths have no scheme
      {"dir/a:b.db", "dir/a:b.db", false, false},
      {"2024:notes.db", "2024:notes.db", false, false},      // a scheme starts with a letter
      {"C:/data/nolu.db", "C:/data/nolu.db", false, false},  // drive letters are paths
      {"C:\\Users\\u\\nolu.db", "C:\\Users\\u\\nolu.db", false, false},
  };
  for (const auto& c : cases) {
    auto o = parse_database_url(c.url);
    ASSERT_TRUE(o.ok()) << c.url << ": " << o.error();
    EXPECT_EQ(o->filename, c.filename) << c.url;
    EXPECT_EQ(o->in_memory, c.in_memory) << c.url;
    EXPECT_EQ(o->read_only, c.read_only) << c.url;
  }
  EXPECT_EQ(parse_database_url("sqlite:///a.db?cache=weird").error(),
            "unknown query parameter `cache` while parsing connection URL");
  EXPECT_EQ(parse_database_url("sqlite:///a.db?mode=x").error(), "unknown value \"x\" for `mode`");
}

TEST(DatabaseUrl, EveryOtherSchemeIsRefusedWithOrWithoutSlashes) {
  // The scheme appears in the error as it was written, so "HTTP" keeps its capitals. A single
  // letter is a scheme too: "x:zz.db" is refused, while "C:/data/nolu.db" in the table above is a
  // path because a slash follows the colon.
  const std::pair<std::string, std::string> cases[] = {
      {"mysql:zz.db", "mysql"},           {"mysql://host/zz", "mysql"},
      {"postgres://host/db", "postgres"}, {"file:zz.db", "file"},
      {"HTTP://localhost/a", "HTTP"},     {"sqlite3:zz.db", "sqlite3"},
      {"sqlite+x:zz.db", "sqlite+x"},     {"x:zz.db", "x"},
      {"a.b-c:zz.db", "a.b-c"},
  };
  for (const auto& [url, scheme] : cases) {
    auto o = parse_database_url(url);
    ASSERT_FALSE(o.ok()) << url << " opened " << o->filename;
    EXPECT_EQ(o.error(), "unsupported database URL scheme `" + scheme + "`") << url;
  }
}

TEST(DatabaseUrl, ARefusedUrlCreatesNoFile) {
  nolu::testing::TempDir dir;
  fs::path before = fs::current_path();
  // If "mysql:zz.db" were taken for a relative file name, SQLite would create it in the working
  // folder. Working in an empty folder makes such a file visible.
  fs::current_path(dir.path());
  auto r = init_storage_at("mysql:zz.db");
  fs::current_path(before);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().fatal_text(), "failed to init db: unsupported database URL scheme `mysql`");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(DatabaseUrl, DefaultUrlOfAPathWithUrlCharactersOpensThatPath) {
  nolu::testing::TempDir dir;
  nolu::testing::ScopedEnv env;
  // These characters have a meaning in a URL: an unescaped "?" would start the query and cut the
  // file name short. The default URL must therefore escape them so that the parser gets the same
  // path back.
  env.set("XDG_DATA_HOME", (dir.path() / "a?b%c#d").string());
  env.unset("DATABASE_URL");
  auto o = parse_database_url(detail::compute_database_url());
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->filename, (dir.path() / "a?b%c#d/nolu/nolu.db").string());
}

TEST(DatabasePool, AfterStartUpTheFileIsWalAndEveryConnectionEnforcesForeignKeys) {
  nolu::testing::TempDir dir;
  auto started = init_storage_at(sqlite_url(dir / "nolu.db"));
  ASSERT_TRUE(started.ok());
  auto pool = started->stores.pool;
  auto mode = pool->fetch_one("PRAGMA journal_mode");
  ASSERT_TRUE(mode.ok());
  EXPECT_EQ(mode->at(0).as_text(), "wal");
  // Each connection is held until the loop ends, because a returned one could be handed out again
  // and the same connection checked six times. The three settings belong to a connection and not
  // to the file, unlike WAL mode, so each new connection has to set them itself.
  std::vector<PooledConnection> held;
  for (int i = 0; i < 6; ++i) {
    auto c = pool->acquire();
    ASSERT_TRUE(c.ok()) << c.error();
    EXPECT_EQ(scalar(**c, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(scalar(**c, "PRAGMA busy_timeout"), 3000);
    // Level 1 is NORMAL. In WAL mode a commit then does not wait for the log to reach the disk, so
    // it survives the death of the process but may be lost in a power cut.
    EXPECT_EQ(scalar(**c, "PRAGMA synchronous"), 1) << "commits wait for a disk flush";
    held.push_back(std::move(c).value());
  }
  EXPECT_EQ(pool->size(), 6u);
  EXPECT_TRUE(fs::exists(dir / "nolu.db-wal"));
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  // A file that cannot be examined yields 01000, which lies outside the 0777 mask and so can never
  // equal an expected mode.
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 01000;
}

// Under the usual umask (022) SQLite would make all three files 0644.
TEST(DatabasePool, TheDatabaseAndItsCompanionsAreTheUsersAlone) {
  const mode_t previous = ::umask(022);
  nolu::testing::TempDir dir;
  {
    auto started = init_storage_at(sqlite_url(dir / "nolu.db"));
    ASSERT_TRUE(started.ok());
    // A write makes sure that the -wal and -shm files exist while the pool is open, so all three
    // modes can be checked.
    ASSERT_TRUE(started->stores.pool->execute("CREATE TABLE t (x INTEGER)").ok());
    for (const char* name : {"nolu.db", "nolu.db-wal", "nolu.db-shm"}) EXPECT_EQ(mode_of(dir / name), 0600u) << name;
  }
  // Files an older run left readable by others are repaired at the next open.
  for (const char* name : {"nolu.db", "nolu.db-wal", "nolu.db-shm"})
    if (fs::exists(dir / name)) ::chmod((dir / name).c_str(), 0644);
  {
    // SQLite normally removes the -wal and -shm files when the last connection closes, so perhaps
    // only the main file was left to be loosened above. The insert brings the companions back for
    // the second check.
    auto started = init_storage_at(sqlite_url(dir / "nolu.db"));
    ASSERT_TRUE(started.ok());
    ASSERT_TRUE(started->stores.pool->execute("INSERT INTO t VALUES (1)").ok());
    for (const char* name : {"nolu.db", "nolu.db-wal", "nolu.db-shm"}) EXPECT_EQ(mode_of(dir / name), 0600u) << name;
  }
  ::umask(previous);
}

// Whether this process may change the mode of files it does not own (CAP_FOWNER in its
// effective set, bit 3 of CapEff).
bool holds_cap_fowner() {
  // The value is hexadecimal and follows the seven characters of "CapEff:"; stoull skips the white
  // space before it. A value ending in 8 has bit 3 set and gives true.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("CapEff:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> 3) & 1;
  return false;
}

// Making the files private is best effort: a file this user may not change stays as it
// is, named in a Warn line. The file is the test's own, given to one user, and the call is
// made by a child that has become another.
TEST(DatabasePool, AFileThatCannotBeMadePrivateIsNamedInAWarning) {
  const auto owner = nolu::testing::other_user_id(1);
  const auto caller = nolu::testing::other_user_id(2);
  if (!owner || !caller) GTEST_SKIP() << "only root can make a file of another user's and act as a third";
  nolu::testing::TempDir dir;
  // Another user needs the execute right on the folder to reach a file in it by name. Without it
  // the child would fail on the path and not on the change of mode.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path others = dir / "theirs.db";
  std::ofstream(others) << "not ours";
  ASSERT_EQ(::chmod(others.c_str(), 0644), 0);
  ASSERT_EQ(::chown(others.c_str(), *owner, *owner), 0);
  nolu::testing::TempDir logs;
  log::Options o;
  o.log_dir = logs.path();
  o.to_stdout = false;
  // The log is opened before the fork so that the child inherits the open file and needs no rights
  // on the log folder.
  ASSERT_TRUE(log::init(o).ok());
  // A process that gives up root this way cannot take it back, so a child does it and the test
  // program keeps its rights.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Groups are given up before the user, since after setuid the process may no longer change them.
  // The child reports only through its exit code: 2 for a failed change of user, 3 for a file it
  // cannot see, 77 for a skip and 0 for a finished call.
  if (child == 0) {
    // The log file stays open across the change of user: the Warn line lands in it.
    if (::setgroups(0, nullptr) != 0 || ::setgid(*caller) != 0 || ::setuid(*caller) != 0) ::_exit(2);
    if (holds_cap_fowner()) ::_exit(77);
    struct stat seen {};
    if (::stat(others.c_str(), &seen) != 0) ::_exit(3);
    ConnectOptions connect;
    connect.filename = others.string();
    connect.create_if_missing = true;
    make_database_files_private(connect);
    // _exit runs no destructors or exit handlers, so the log is closed by hand first.
    log::shutdown();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  log::shutdown();
  ASSERT_TRUE(WIFEXITED(status));
  // This comes before the check for 0, because 77 means that the refusal cannot be provoked here,
  // not that something failed.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "the caller may change any file's mode (CAP_FOWNER)";
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the child could not become the other user or see the file";
  EXPECT_EQ(mode_of(others), 0644u);
  std::ifstream in(logs.path() / "nolu.log");
  const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(logged.find("cannot make " + others.string() + " private to this user: Operation not permitted"),
            std::string::npos)
      << logged;
}

// What another program's sqlite3 prints for one statement on the file (its last line).
std::string outside_answer(const fs::path& db, const std::string& sql) {
  // The shell sees the path in single quotes and the statement in double quotes, so neither may
  // contain its own kind. Error output is merged in, so a missing sqlite3 program shows up as a
  // wrong answer with its message.
  const std::string command = "sqlite3 -batch '" + db.string() + "' \"" + sql + "\" 2>&1";
  // Each chunk read replaces the one before, which leaves the last line.
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, p)) out = chunk;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Another program that opens and closes the file finds this process still using it: it
// neither checkpoints nor deletes the -wal that the pool's connections write to, however
// many connections the pool has opened since the first.
TEST(DatabasePool, AnOutsideReaderLeavesTheWalOfAPoolWithSeveralConnections) {
  nolu::testing::TempDir dir;
  const fs::path db = dir / "nolu.db";
  auto pool = Pool::connect(parse_database_url(sqlite_url(db)).value(), PoolOptions{}).value();
  ASSERT_TRUE(pool->execute("CREATE TABLE t (x INTEGER)").ok());
  {
    std::vector<PooledConnection> held;
    // Holding three at once forces the pool to open three connections. On Unix SQLite's file locks
    // normally belong to the process, and closing any descriptor of the file drops them, so extra
    // connections are the case worth testing.
    for (int i = 0; i < 3; ++i) held.push_back(pool->acquire().value());
  }
  ASSERT_GE(pool->size(), 3u);
  for (int round = 1; round <= 3; ++round) {
    ASSERT_TRUE(pool->execute("INSERT INTO t VALUES (?)", {round}).ok());
    // In round 2 the outside program must count 2 rows, so it also sees what was just committed
    // through the pool.
    EXPECT_EQ(outside_answer(db, "SELECT count(*) FROM t"), std::to_string(round));
    EXPECT_TRUE(fs::exists(dir / "nolu.db-wal")) << "round " << round;
  }
  EXPECT_EQ(outside_answer(db, "PRAGMA integrity_check"), "ok");
}

TEST(DatabasePool, ASeventhCallerWaitsAndTimesOutWithThePoolText) {
  nolu::testing::TempDir dir;
  auto connect = parse_database_url(sqlite_url(dir / "t.db")).value();
  PoolOptions options;
  options.acquire_timeout = std::chrono::milliseconds(100);
  auto pool = Pool::connect(connect, options).value();
  std::vector<PooledConnection> held;
  // Six is the default limit, so these use up the pool. The execute below needs a connection of
  // its own and gives up after the 100 ms set above.
  for (int i = 0; i < 6; ++i) held.push_back(pool->acquire().value());
  auto seventh = pool->execute("SELECT 1");
  ASSERT_FALSE(seventh.ok());
  EXPECT_EQ(seventh.error(), kPoolTimeoutText);

  // A connection given back is handed to the waiter.
  std::atomic<bool> got{false};
  auto pool2 = Pool::connect(connect, PoolOptions{1, 1, std::chrono::seconds(30)}).value();
  auto only = pool2->acquire().value();
  std::thread waiter([&] { got = pool2->execute("SELECT 1").ok(); });
  // The pause gives the waiter time to block. A slow start cannot fail the next check, since the
  // flag stays false until the connection is released.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(got);
  { auto release = std::move(only); }
  waiter.join();
  EXPECT_TRUE(got);
}

TEST(Database, UsersWaitForThePublication) {
  Database database;
  std::atomic<int> returned{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      auto stores = database.stores();
      // Running a query as well shows that the published stores work, not merely that the wait
      // ended.
      if (stores.ok() && (*stores)->task_history.list_task_history({}).ok()) ++returned;
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(returned, 0);
  auto started = init_storage_at("sqlite::memory:");
  ASSERT_TRUE(started.ok()) << started.error().fatal_text();
  database.publish(std::move(started->stores));
  for (auto& t : waiters) t.join();
  EXPECT_EQ(returned, 3);
}

TEST(Database, NothingPublishedAnswersAClearErrorAfterTheTimeOut) {
  Database database(std::chrono::milliseconds(50));
  auto stores = database.stores();
  ASSERT_FALSE(stores.ok());
  EXPECT_EQ(stores.error(), "database pool is not ready after 50 ms");
  EXPECT_EQ(database_not_ready_text(kDatabaseReadyTimeout), "database pool is not ready after 30 s");
}

TEST(DatabasePool, InMemoryDatabaseIsOneDatabaseForEveryUser) {
  // Each SQLite connection to ":memory:" would have a database of its own, so the pool is held to
  // one connection and the threads take turns on it. Four writers with 25 rows each leave 100.
  auto pool = init_db("sqlite::memory:").value();
  ASSERT_TRUE(pool->execute("CREATE TABLE t (v integer)").ok());
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i)
    writers.emplace_back([i, pool] {
      for (int k = 0; k < 25; ++k) ASSERT_TRUE(pool->execute("INSERT INTO t VALUES (?)", {i}).ok());
    });
  for (auto& t : writers) t.join();
  EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM t"), 100);
  EXPECT_EQ(pool->options().max_connections, 1u);
}

TEST(DatabasePool, TransactionDroppedBeforeCommitRollsBack) {
  nolu::testing::TempDir dir;
  auto pool = init_db(sqlite_url(dir / "t.db")).value();
  ASSERT_TRUE(pool->execute("CREATE TABLE t (v integer)").ok());
  {
    // The open transaction sees its own row, so it counts 1. Leaving the block without a commit
    // undoes the insert, and the pool then counts 0.
    auto tx = pool->begin().value();
    ASSERT_TRUE(tx.execute("INSERT INTO t VALUES (1)").ok());
    EXPECT_EQ(scalar(tx, "SELECT COUNT(*) FROM t"), 1);
  }
  EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM t"), 0);
  {
    auto tx = pool->begin().value();
    ASSERT_TRUE(tx.execute("INSERT INTO t VALUES (2)").ok());
    ASSERT_TRUE(tx.commit().ok());
  }
  EXPECT_EQ(scalar(*pool, "SELECT COUNT(*) FROM t"), 1);
}

TEST(DatabaseErrors, SqliteErrorsAndBindMistakesComeBackAsTexts) {
  auto pool = init_db("sqlite::memory:").value();
  EXPECT_EQ(pool->execute("SELECT * FROM missing").error(),
            "error returned from database: (code: 1) no such table: missing");
  // A wrong number of parameters is an error here, although SQLite itself would treat an unbound
  // one as NULL.
  EXPECT_EQ(pool->execute("SELECT ?").error(), "bind error: the statement takes 1 parameters but 0 were given");
  auto row = pool->fetch_one("SELECT 'x' AS v, NULL AS n").value();
  EXPECT_EQ(row.get_i64("v").error(),
            "error occurred while decoding column \"v\": mismatched types; expected INTEGER, found TEXT");
  // A null has its own error, separate from the mismatched type above, and the text points to
  // decoding it as an optional.
  EXPECT_EQ(row.get_text("n").error(),
            "error occurred while decoding column \"n\": unexpected null; try decoding as an optional");
  EXPECT_EQ(row.get_text("nope").error(), "no column found for name: nope");
}

// SQLite takes "status" and "Status" for one column and names a result column as its table
// declares it, so a name finds its column in another case; a column spelt exactly wins.
TEST(DatabaseRows, AColumnSpeltExactlyWinsOverOneInAnotherCase) {
  auto pool = init_db("sqlite::memory:").value();
  auto row = pool->fetch_one("SELECT 1 AS \"Status\", 2 AS \"status\", 3 AS \"Kind\", 4 AS \"KIND\"").value();
  EXPECT_EQ(row.get_i64("status").value(), 2);
  EXPECT_EQ(row.get_i64("Status").value(), 1);
  // No column is spelt "STATUS", so the search falls back to ignoring case and takes the first
  // match, "Status" with 1, and not "status" with 2.
  EXPECT_EQ(row.get_i64("STATUS").value(), 1) << "the first of the columns in another case";
  EXPECT_EQ(row.get_i64("KIND").value(), 4);
  EXPECT_EQ(row.get_i64("kind").value(), 3);
  EXPECT_EQ(row.get_i64("kInD").value(), 3);
  // The whole name must match: neither a shorter nor a longer one finds "status".
  EXPECT_EQ(row.get_i64("statu").error(), "no column found for name: statu");
  EXPECT_EQ(row.get_i64("statuses").error(), "no column found for name: statuses");
}

class SchemaVersionTest : public StorageTest {};

TEST_F(SchemaVersionTest, VersionsAreReadAndWrittenPerExactKey) {
  Pool& db = *pool();
  ASSERT_TRUE(ensure_meta_table(db).ok());
  // The second call meets an existing table and must succeed too.
  ASSERT_TRUE(ensure_meta_table(db).ok());
  EXPECT_EQ(get_schema_version(db, "unknown").value(), 0);
  // A key that is not stored reads as version 0, and letter case counts, unlike in the column
  // names above.
  EXPECT_EQ(get_schema_version(db, "Media_Queue").value(), 0);
  ASSERT_TRUE(set_schema_version(db, "other", 3).ok());
  // Setting a key again replaces its row, and a lower number is accepted: 3 and then 2 leaves one
  // row with 2.
  ASSERT_TRUE(set_schema_version(db, "other", 2).ok());
  EXPECT_EQ(get_schema_version(db, "other").value(), 2);
  EXPECT_EQ(scalar(*pool(), "SELECT COUNT(*) FROM meta WHERE name = 'other'"), 1);
}

TEST_F(SchemaVersionTest, ATextVersionFailsWithTheMismatchError) {
  // SQLite column types are not strict by default, so a text that is no number is stored as text.
  // The error therefore appears only when the version is read.
  ASSERT_TRUE(pool()->execute("INSERT INTO meta (name, version) VALUES ('odd', 'abc')").ok());
  auto v = get_schema_version(*pool(), "odd");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(),
            "error occurred while decoding column \"version\": mismatched types; expected INTEGER, found TEXT");
}

TEST(RenameTable, QuotesBothNames) {
  EXPECT_EQ(rename_table_statement("media_queue", "media_queue_17"),
            "ALTER TABLE \"media_queue\" RENAME TO \"media_queue_17\"");
}

}  // namespace
}  // namespace nolu::storage::testing
