/*
 * Checks the history store by writing rows and reading them back. Most rows go in through
 * save_task_history; plain SQL on the pool adds the bulk rows and the one row whose column has the
 * wrong type. The results come back through the store's two lists, whose ids are compared in
 * order, or through SQL when a test needs a raw column or a count. The fixture opens a new
 * database for each test, so rows never carry over, but within a test the loops share one table
 * and must use new ids or clear it.
 */
#include "storage/task_history.h"
#include "storage_fixture.h"

namespace nolu::storage::testing {
namespace {

// Sets finished_at to created + 10, so in rows built here finish order follows creation order, and
// a test that needs another finish time must overwrite it afterwards.
TaskHistoryRecord record(std::string id, std::string type, std::string media, std::string status,
                         std::optional<std::string> title, std::string input, std::optional<std::string> output,
                         std::int64_t created) {
  TaskHistoryRecord r;
  r.id = std::move(id);
  r.task_type = std::move(type);
  r.media_type = std::move(media);
  r.status = std::move(status);
  r.title = std::move(title);
  r.input_path = std::move(input);
  r.output_path = std::move(output);
  r.created_at = created;
  r.finished_at = created + 10;
  // Reads r.id because the parameter id has already been moved from. The id goes in unescaped, so
  // one with a quote or backslash would make task_data invalid JSON.
  r.task_data = "{\"task_id\":\"" + r.id + "\"}";
  return r;
}

// Keeps the order of the list, so comparing the result checks the sorting as well as which rows
// were picked.
std::vector<std::string> ids(const std::vector<TaskHistoryItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

// Also expects is_favorite to be false on each item. The check is non-fatal, so the ids are still
// returned and compared.
std::vector<std::string> ids(const std::vector<MyFileItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) {
    EXPECT_FALSE(i.is_favorite);
    out.push_back(i.item.id);
  }
  return out;
}

class TaskHistoryTest : public StorageTest {
 protected:
  // ASSERT_TRUE leaves only this helper, not the calling test, which runs on with the failure
  // recorded.
  void save(const TaskHistoryRecord& r) {
    auto s = history_store().save_task_history(r);
    ASSERT_TRUE(s.ok()) << s.error();
  }
  // A failed query is recorded by EXPECT_TRUE and gives an empty list, so a test that expects no
  // rows still fails on an error. ASSERT_TRUE can't be used here because it needs a function
  // returning void.
  std::vector<std::string> history(TaskHistoryQuery q) {
    auto r = history_store().list_task_history(q);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? ids(*r) : std::vector<std::string>{};
  }
  std::vector<std::string> files(MyFilesQuery q) {
    auto r = history_store().list_my_files(q);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? ids(*r) : std::vector<std::string>{};
  }
  // One row per task type, created in this order (a oldest).
  void seed_types() {
    // The type serves as id and title too, so a test can name a row by its type. "convert-denoise"
    // lacks the "-to-" of the other convert types, which shows that the "convert" filter is wider
    // than "convert-to-".
    const char* types[] = {"convert-to-audio", "convert-to-video", "convert-to-image", "convert-to-animated-image",
                           "convert-denoise",  "compress-video",   "compress-audio",   "compress-image",
                           "watermark"};
    std::int64_t t = 100;
    for (const char* type : types) save(record(type, type, "video", "finished", type, "/in", "/out", t++));
  }
};

TEST_F(TaskHistoryTest, SavingTheSameIdReplacesEveryColumn) {
  save(record("t", "convert-to-audio", "audio", "finished", "a", "/in1", "/out1", 5));
  // Title and output path are null this time, so a save that kept old values where the new ones
  // are missing would leave "a" and "/out1" behind and fail below.
  auto second = record("t", "compress-video", "video", "error", std::nullopt, "/in2", std::nullopt, 9);
  second.task_data = "{\"v\":2}";
  second.error_message = "boom";
  second.effective_params = "{}";
  save(second);
  auto row = pool()->fetch_one("SELECT * FROM task_history").value();
  EXPECT_EQ(row.get_text("task_type").value(), "compress-video");
  EXPECT_EQ(row.get_i64("created_at").value(), 9);
  EXPECT_EQ(row.get_text("task_data").value(), "{\"v\":2}");
  EXPECT_EQ(row.get_opt_text("title").value(), std::nullopt);
  EXPECT_EQ(row.get_opt_text("output_path").value(), std::nullopt);
  EXPECT_EQ(row.get_text("effective_params").value(), "{}");
  EXPECT_EQ(scalar(*pool(), "SELECT COUNT(*) FROM task_history"), 1);
}

TEST_F(TaskHistoryTest, ALateStartWriteNeverReopensAnEndedTask) {
  for (const char* ended : {"finished", "cancelled", "error"}) {
    // Each end status gets its own id, otherwise the row left by the previous round would already
    // be ended when this round's first save runs.
    std::string id = std::string("fast-") + ended;
    save(record(id, "watermark", "video", ended, "t", "/in", "/out", 50));
    // The late write still reports success, as save() asserts, but changes nothing. It carries
    // created_at 40 against the stored 50, so the checks below also catch a write that keeps the
    // status yet overwrites other columns.
    save(record(id, "watermark", "video", "processing", "t", "/in", std::nullopt, 40));
    auto item = pool()->fetch_one("SELECT status, created_at FROM task_history WHERE id = ?", {id}).value();
    EXPECT_EQ(item.get_text("status").value(), ended);
    EXPECT_EQ(item.get_i64("created_at").value(), 50);
  }
  // The normal order still works: start, then the finishing write replaces the row.
  save(record("slow", "watermark", "video", "processing", "t", "/in", std::nullopt, 40));
  // A start write over a row that is still processing must be accepted as well; only an ended row
  // refuses it.
  save(record("slow", "watermark", "video", "processing", "t2", "/in", std::nullopt, 41));
  save(record("slow", "watermark", "video", "finished", "t3", "/in", "/out", 42));
  auto item = pool()->fetch_one("SELECT status, title FROM task_history WHERE id = 'slow'").value();
  EXPECT_EQ(item.get_text("status").value(), "finished");
  EXPECT_EQ(item.get_text("title").value(), "t3");
}

TEST_F(TaskHistoryTest, TheTableIsTrimmedToTwoThousandRowsByFinishTime) {
  {
    // One transaction avoids 2000 separate commits. The rows r0 to r1999 get finish times 1000 to
    // 2999, and only r0 is marked as processing.
    auto tx = pool()->begin().value();
    for (int i = 0; i < 2000; ++i)
      ASSERT_TRUE(tx.execute("INSERT INTO task_history (id, task_type, media_type, status, input_path, created_at, "
                             "finished_at, task_data) VALUES (?, 'watermark', 'video', ?, '/in', ?, ?, '{}')",
                             {"r" + std::to_string(i), i == 0 ? "processing" : "finished", std::int64_t{i + 1000},
                              std::int64_t{i + 1000}})
                      .ok());
    // Without the commit the seeded rows would be rolled back at the end of this block and the
    // save below would find an empty table.
    ASSERT_TRUE(tx.commit().ok());
  }
  // The running task's row holds the smallest finished_at (its start time): it goes first.
  save(record("new", "watermark", "video", "finished", "n", "/in", "/out", 5000));
  // The save makes 2001 rows, so exactly one must go: r0 at 1000. The next oldest, r1 at 1001,
  // stays, as does "new" at 5010.
  EXPECT_EQ(scalar(*pool(), "SELECT COUNT(*) FROM task_history"), 2000);
  EXPECT_EQ(scalar(*pool(), "SELECT COUNT(*) FROM task_history WHERE id = 'r0'"), 0);
  EXPECT_EQ(scalar(*pool(), "SELECT COUNT(*) FROM task_history WHERE id IN ('r1', 'new')"), 2);
}

// The trim keeps the first 2,000 rows of a walk from the latest finished_at down, as
// "keep the 2,000 newest" (the NOT IN form below) does, also where finished_at ties across
// the cut: there the rows written later stay.
TEST_F(TaskHistoryTest, TheTrimRemovesTheRowsThatKeepingTheNewestTwoThousandRemoves) {
  constexpr const char* kKeepTheNewest =
      "DELETE FROM task_history WHERE id NOT IN (SELECT id FROM task_history ORDER BY finished_at DESC LIMIT 2000)";
  // The finish time of row i is i / rows_per_finish_time in whole numbers. With 2010 rows and 7
  // per time, r0 to r6 share 0 and r7 to r13 share 1. Ten rows must go, so the cut falls inside
  // the second group: r7 to r9 go and r10 to r13 stay.
  struct Case {
    const char* name;
    int rows;
    int rows_per_finish_time;  // rows sharing one finished_at, in write order
  };
  for (const Case& c : {Case{"no ties", 2005, 1}, Case{"ties across the cut", 2010, 7},
                        Case{"every row at one time", 2003, 100000}, Case{"exactly full", 2000, 3}}) {
    SCOPED_TRACE(c.name);
    // All cases run in one test and so on one database; rows left from the case before would clash
    // with the ids r0, r1 and so on.
    ASSERT_TRUE(pool()->execute("DELETE FROM task_history").ok());
    {
      auto tx = pool()->begin().value();
      for (int i = 0; i < c.rows; ++i)
        ASSERT_TRUE(
            tx.execute("INSERT INTO task_history (id, task_type, media_type, status, input_path, created_at, "
                       "finished_at, task_data) VALUES (?, 'watermark', 'video', 'finished', '/in', ?, ?, '{}')",
                       {"r" + std::to_string(i), std::int64_t{1000}, std::int64_t{i / c.rows_per_finish_time}})
                .ok());
      ASSERT_TRUE(tx.commit().ok());
    }
    // Sorting by id makes the two strings comparable whatever order the table is read in. The
    // order is textual, r10 before r2, which doesn't matter as both sides use it.
    const char* kIds = "SELECT group_concat(id, ',') AS ids FROM (SELECT id FROM task_history ORDER BY id)";
    std::string expected;
    {
      // Runs the reference delete only to learn which ids survive, then drops it so that the
      // store's trim starts from the full table. The block must close before the save, since
      // SQLite allows one writer at a time and this transaction has already written.
      auto tx = pool()->begin().value();
      ASSERT_TRUE(tx.execute(kKeepTheNewest).ok());
      expected = tx.fetch_one(kIds).value().get_text("ids").value();
    }  // not committed: rolled back
    // Writing an existing row again keeps the table's rows and runs the store's trim.
    auto again = record("r1", "watermark", "video", "finished", std::nullopt, "/in", std::nullopt, 1000);
    // Restores the finish time r1 was seeded with, 1 / 1 = 1 or 1 / 7 = 0. The 1010 set by
    // record() would change r1's place in the finish order, and the expected ids would no longer
    // apply.
    again.finished_at = 1 / c.rows_per_finish_time;
    save(again);
    EXPECT_EQ(scalar(*pool(), "SELECT COUNT(*) FROM task_history"), std::min(c.rows, 2000));
    EXPECT_EQ(pool()->fetch_one(kIds).value().get_text("ids").value(), expected);
  }
}

TEST_F(TaskHistoryTest, SortOrderIsAscendingOnlyForAsc) {
  save(record("a", "watermark", "video", "finished", "x", "/in", "/o", 1));
  save(record("b", "watermark", "video", "finished", "x", "/in", "/o", 2));
  // The value is trimmed and its case ignored before it is compared.
  for (const char* asc : {"asc", "ASC", " AsC\n"}) {
    TaskHistoryQuery q;
    q.sort_order = asc;
    EXPECT_EQ(history(q), (std::vector<std::string>{"a", "b"})) << asc;
  }
  // An absent, empty or unknown value is no error: it falls back to newest first.
  for (std::optional<std::string> desc : {std::optional<std::string>(), std::optional<std::string>("desc"),
                                          std::optional<std::string>(""), std::optional<std::string>("up")}) {
    TaskHistoryQuery q;
    q.sort_order = desc;
    EXPECT_EQ(history(q), (std::vector<std::string>{"b", "a"})) << desc.value_or("<absent>");
  }
}

TEST_F(TaskHistoryTest, SortByNameUsesTitleThenOutputPathThenId) {
  save(record("3", "watermark", "video", "finished", "beta", "/in", "/o/2", 1));
  save(record("1", "watermark", "video", "finished", "beta", "/in", "/o/1", 2));
  save(record("2", "watermark", "video", "finished", "beta", "/in", "/o/1", 3));
  save(record("0", "watermark", "video", "finished", std::nullopt, "/in", "/o/9", 4));
  save(record("9", "watermark", "video", "finished", "alpha", "/in", "/o/9", 5));
  // A missing title sorts before any text, so "0" leads, then "alpha". The three "beta" rows are
  // split by output path, /o/1 before /o/2, and the two on /o/1 by id.
  const std::vector<std::string> ascending = {"0", "9", "1", "2", "3"};
  for (const char* by : {"name", " Output_Name "}) {
    TaskHistoryQuery q;
    q.sort_by = by;
    q.sort_order = "asc";
    EXPECT_EQ(history(q), ascending) << by;
    q.sort_order = std::nullopt;
    // Descending order turns round the tie-breaking keys too, not just the title, so the result is
    // the exact reverse.
    EXPECT_EQ(history(q), std::vector<std::string>(ascending.rbegin(), ascending.rend())) << by;
  }
  TaskHistoryQuery q;
  q.sort_by = "created_at";
  EXPECT_EQ(history(q), (std::vector<std::string>{"9", "0", "2", "1", "3"}));
}

TEST_F(TaskHistoryTest, TaskTypeFilterHasTwoPrefixWordsAndOtherwiseEquality) {
  seed_types();
  TaskHistoryQuery q;
  q.sort_order = "asc";
  q.task_type = "convert";
  EXPECT_EQ(history(q), (std::vector<std::string>{"convert-to-audio", "convert-to-video", "convert-to-image",
                                                  "convert-to-animated-image", "convert-denoise"}));
  q.task_type = "compress";
  EXPECT_EQ(history(q), (std::vector<std::string>{"compress-video", "compress-audio", "compress-image"}));
  q.task_type = "watermark";
  EXPECT_EQ(history(q), (std::vector<std::string>{"watermark"}));
  // Unlike the sort fields, this filter is neither trimmed nor case-folded. An empty string is a
  // real value that matches no row, not a missing filter, and "%" is plain text here.
  for (const char* none : {"Convert", " convert", "", "convert-%"}) {
    q.task_type = none;
    EXPECT_TRUE(history(q).empty()) << none;
  }
}

TEST_F(TaskHistoryTest, KeywordSearchesTitleAndBothPathsWithLikeWildcards) {
  save(record("t", "watermark", "video", "finished", "holiday clip", "/a.mp4", "/b.mp4", 1));
  save(record("i", "watermark", "video", "finished", "x", "/videos/Beach.MOV", "/b.mp4", 2));
  save(record("o", "watermark", "video", "finished", "y", "/a.mp4", "/exports/out_1.mp4", 3));
  // The null output path must not stop the row from matching on its title, as "it's" does below.
  save(record("q", "watermark", "video", "finished", "it's", "/a.mp4", std::nullopt, 4));
  struct Case {
    std::string keyword;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"   ", {"t", "i", "o", "q"}},  // blank: no filter
      {"CLIP", {"t"}},                // ASCII case ignored
      {" beach ", {"i"}},             // trimmed
      {"out_1", {"o"}},
      {"out%1", {"o"}},    // "%" is a wildcard
      {"h_liday", {"t"}},  // "_" matches one character
      {"it's", {"q"}},     // quotes travel as a bound value
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    TaskHistoryQuery q;
    q.keyword = c.keyword;
    q.sort_order = "asc";
    EXPECT_EQ(history(q), c.expected) << c.keyword;
  }
}

TEST_F(TaskHistoryTest, PagingByLimitAndOffset) {
  for (int i = 0; i < 5; ++i) save(record("p" + std::to_string(i), "watermark", "video", "finished", "t", "/", "/", i));
  TaskHistoryQuery q;
  q.sort_order = "asc";
  q.limit = 2;
  q.offset = 1;
  EXPECT_EQ(history(q), (std::vector<std::string>{"p1", "p2"}));
  // A limit of 0 means no rows, not an unlimited page.
  q.limit = 0;
  q.offset = 0;
  EXPECT_TRUE(history(q).empty());
  q.limit = 50;
  q.offset = 5;
  EXPECT_TRUE(history(q).empty());
  // The largest unsigned 32-bit value. Narrowed to a signed 32-bit number it would become -1,
  // which SQLite treats as offset 0, and the rows would come back.
  q.offset = 4'294'967'295u;
  EXPECT_TRUE(history(q).empty());
}

// Every column lands in its own field: the item is the record the page gets, whole.
TEST_F(TaskHistoryTest, ListItemsCarryTheThirteenColumnsEachInItsField) {
  auto r = record("full", "compress-audio", "audio", "finished", "song", "/in.wav", "/out.mp3", 7);
  r.output_size = 1234;
  r.output_duration = "3.500";
  // Differs from output_duration so that mixing up the two columns shows. It is not part of the
  // expected item, and neither is effective_params.
  r.duration = 99;
  r.thumbnail = "/thumb.jpg";
  r.error_message = "note";
  r.effective_params = "{\"bitrate\":128}";
  save(r);
  auto items = history_store().list_task_history({}).value();
  ASSERT_EQ(items.size(), 1u);
  const TaskHistoryItem expected{.id = "full",
                                 .task_type = "compress-audio",
                                 .media_type = "audio",
                                 .status = "finished",
                                 .input_path = "/in.wav",
                                 .output_path = "/out.mp3",
                                 .output_size = 1234,
                                 .output_duration = "3.500",
                                 .title = "song",
                                 .thumbnail = "/thumb.jpg",
                                 .created_at = 7,
                                 .finished_at = 17,
                                 .error_message = "note"};
  EXPECT_EQ(items[0], expected);
  auto files = history_store().list_my_files({}).value();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], (MyFileItem{.item = expected, .is_favorite = false}));
}

TEST_F(TaskHistoryTest, UnreadableRowFailsTheWholePage) {
  save(record("ok", "watermark", "video", "finished", "t", "/in", "/o", 1));
  // Plain SQL is needed because created_at is an integer in the record. SQLite stores text in an
  // INTEGER column when it can't be converted, so the insert succeeds and only reading the row
  // fails.
  ASSERT_TRUE(pool()
                  ->execute("INSERT INTO task_history (id, task_type, media_type, status, input_path, created_at, "
                            "finished_at, task_data) VALUES ('bad', 'watermark', 'video', 'finished', '/in', "
                            "'yesterday', 2, '{}')")
                  .ok());
  // The readable row "ok" is not returned on its own; the error names the column and both types.
  auto r = history_store().list_task_history({});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "error occurred while decoding column \"created_at\": mismatched types; expected INTEGER, found TEXT");
}

TEST_F(TaskHistoryTest, MyFilesCountsApngOutputsAsImages) {
  save(record("img", "compress-image", "image", "finished", "b", "/2.png", "/o/2.png", 1));
  save(record("apn", "convert-to-animated-image", "apng", "finished", "a", "/1.mp4", "/o/1.png", 2));
  save(record("vid", "convert-to-video", "video", "finished", "a", "/0.mp4", "/o/0.mp4", 3));
  MyFilesQuery q;
  // "image" takes in apng rows, but the reverse does not hold: "apng" below leaves out the plain
  // image.
  q.media_type = "image";
  EXPECT_EQ(files(q), (std::vector<std::string>{"apn", "img"}));
  q.media_type = "apng";
  EXPECT_EQ(files(q), (std::vector<std::string>{"apn"}));
}

TEST_F(TaskHistoryTest, MyFilesListsFinishedRowsWithAnOutputPath) {
  save(record("img", "compress-image", "image", "finished", "b", "/2.png", "/o/2.png", 1));
  save(record("gif", "convert-to-animated-image", "gif", "finished", "a", "/1.mp4", "/o/1.gif", 2));
  // An empty output path still counts as present, so this row is listed, while "nop" with a null
  // path is not.
  save(record("vid", "convert-to-video", "video", "finished", "a", "/0.mp4", "", 3));
  save(record("run", "convert-to-video", "video", "processing", "c", "/3.mp4", "/o/3.mp4", 4));
  save(record("err", "convert-to-video", "video", "error", "c", "/4.mp4", "/o/4.mp4", 5));
  save(record("nop", "convert-to-video", "video", "finished", "c", "/5.mp4", std::nullopt, 6));

  EXPECT_EQ(files({}), (std::vector<std::string>{"vid", "gif", "img"}));
  struct Case {
    std::optional<std::string> media;
    std::vector<std::string> expected;
  };
  // The media type is trimmed and its case ignored. "all" and an empty string mean no filter,
  // unlike the empty task type in the history list, and "image" takes in gif rows as well.
  const Case cases[] = {{" IMAGE ", {"gif", "img"}}, {"gif", {"gif"}},   {"all", {"vid", "gif", "img"}},
                        {"", {"vid", "gif", "img"}}, {"Video", {"vid"}}, {"audio", {}}};
  for (const auto& c : cases) {
    MyFilesQuery q;
    q.media_type = c.media;
    EXPECT_EQ(files(q), c.expected) << c.media.value_or("<absent>");
  }
  MyFilesQuery q;
  q.sort_order = "asc";
  q.sort_by = "NAME";
  EXPECT_EQ(files(q), (std::vector<std::string>{"vid", "gif", "img"}));  // title, then input_path
  // Here "output_name" is not another word for "name" as it is in the history list; it falls back
  // to created_at.
  q.sort_by = "output_name";
  EXPECT_EQ(files(q), (std::vector<std::string>{"img", "gif", "vid"}));  // created_at
  q.sort_by = std::nullopt;
  q.keyword = "o/1";
  EXPECT_EQ(files(q), (std::vector<std::string>{"gif"}));
}

TEST_F(TaskHistoryTest, DeleteAndClearUseExactValues) {
  seed_types();
  ASSERT_TRUE(history_store().delete_task_history_row("unknown").ok());
  // Deletes by id, which works with a type name because seed_types uses the type as the id. The
  // unknown id before it succeeds without removing a row.
  ASSERT_TRUE(history_store().delete_task_history_row("watermark").ok());
  ASSERT_TRUE(history_store().clear_task_history_rows(std::string("convert")).ok());
  // Nine seeded rows less "watermark" leave 8. Clearing "convert" removes nothing because no row
  // has exactly that type; the prefix meaning it has as a list filter does not apply.
  EXPECT_EQ(scalar(*pool(), "SELECT COUNT(*) FROM task_history"), 8);
  ASSERT_TRUE(history_store().clear_task_history_rows(std::string("compress-video")).ok());
  EXPECT_EQ(scalar(*pool(), "SELECT COUNT(*) FROM task_history"), 7);
  // No type at all clears the whole table.
  ASSERT_TRUE(history_store().clear_task_history_rows(std::nullopt).ok());
  EXPECT_EQ(scalar(*pool(), "SELECT COUNT(*) FROM task_history"), 0);
}

}  // namespace
}  // namespace nolu::storage::testing
