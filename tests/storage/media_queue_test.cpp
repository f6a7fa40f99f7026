/*
 * Tests the media queue's life cycle on a real SQLite table, from enqueue through take to finish,
 * clear, cancel or requeue. A row waits until a take hands it out, then stays in the table as
 * taken until the history store saves its finish row and drops it from the queue. Counts, clears
 * and removals by id count or delete waiting rows; listing, cancel marks and requeueing deal with
 * taken ones. Raw SQL through the pool plants odd rows, makes statements fail, or reads the table
 * past the queue's own filters. The last test runs two takers against one deleter.
 */
#include <atomic>
#include <set>
#include <thread>

#include "storage_fixture.h"

namespace nolu::storage::testing {
namespace {

class MediaQueueTest : public StorageTest {
 protected:
  // A fatal assertion in a void helper returns from the helper alone, so after a failed enqueue
  // the calling test still runs on, already marked as failed.
  void enqueue(const std::string& type, const std::string& id) {
    ASSERT_TRUE(queue().enqueue_media_task(task_json(type, id)).ok());
  }
  // Goes past the queue's own enqueue, so task_data can hold text that read_test_task cannot read.
  // The created_at of 0 does no harm, because order comes from the id.
  void insert_raw(const std::string& task_data) {
    ASSERT_TRUE(pool()->execute("INSERT INTO media_queue (task_data, created_at) VALUES (?, 0)", {task_data}).ok());
  }
  // Takes the oldest waiting row and reduces it to its task id. A failed take also gives nullopt,
  // like an empty queue, but the EXPECT_TRUE has then already failed the test, so the two are not
  // confused.
  std::optional<std::string> take_id() {
    auto t = queue().dequeue_media_task(read_test_task);
    EXPECT_TRUE(t.ok()) << t.error();
    if (!t.ok() || !*t) return std::nullopt;
    return (*t)->key.task_id;
  }
  // Counts waiting rows, not table rows: with one row taken and one waiting this gives 1 while
  // SELECT COUNT(*) gives 2. Tests that need the table's size use scalar() instead.
  std::int64_t count() { return queue().count_media_queue().value(); }
};

TEST_F(MediaQueueTest, EmptyQueueAnswersNothingAndZero) {
  EXPECT_EQ(take_id(), std::nullopt);
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(queue().count_media_queue_by_type("watermark", read_test_task).value(), 0);
  EXPECT_EQ(
      queue().clear_media_queue_by_type(std::string("watermark"), false, read_test_task, no_running_tasks()).value(),
      0);
  EXPECT_EQ(queue().clear_media_queue_by_type(std::nullopt, false, read_test_task, no_running_tasks()).value(), 0);
  EXPECT_EQ(queue().remove_media_queue_task("x", read_test_task).value(), 0);
}

TEST_F(MediaQueueTest, IdOrderDecidesEvenWithinOneMillisecond) {
  // With the clock pinned, A and B share created_at 1000, so a queue sorted by time alone would
  // have nothing to tell them apart.
  pin_clock(1000);
  enqueue("convert-to-video", "A");
  enqueue("convert-to-video", "B");
  EXPECT_EQ(take_id(), "A");
  pin_clock(500);  // an older created_at must not jump the queue
  enqueue("convert-to-video", "C");
  EXPECT_EQ(take_id(), "B");
  EXPECT_EQ(take_id(), "C");
  EXPECT_EQ(take_id(), std::nullopt);
}

TEST_F(MediaQueueTest, TakenRowCarriesItsTextAndIdsKeepGrowingAfterTheTableEmpties) {
  enqueue("compress-audio", "first");
  auto first = queue().dequeue_media_task(read_test_task).value();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->task_data, task_json("compress-audio", "first"));
  EXPECT_EQ(first->key.task_type, "compress-audio");
  // The first row is still stored as taken at this point, and the second must get a larger id.
  // Finish and output writes address a row by this id, so a reused one could hit the wrong task.
  enqueue("compress-audio", "second");
  auto second = queue().dequeue_media_task(read_test_task).value();
  ASSERT_TRUE(second);
  EXPECT_GT(second->id, first->id);
}

TEST_F(MediaQueueTest, OneSubmissionIsWrittenWhole) {
  // A trigger stands in for any failure in the middle of a submission.
  ASSERT_TRUE(pool()
                  ->execute("CREATE TRIGGER boom BEFORE INSERT ON media_queue WHEN NEW.task_data = 'boom' "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                  .ok());
  // The trigger refuses the second of three rows, after "1" has already been inserted. The count
  // of 0 below shows that the first insert is undone and the third is not written on its own.
  std::vector<std::string> bad = {task_json("watermark", "1"), "boom", task_json("watermark", "3")};
  auto s = queue().enqueue_media_tasks(bad);
  ASSERT_FALSE(s.ok());
  // 19 is SQLite's constraint error, which RAISE(ABORT) produces; the trigger's own message
  // follows it.
  EXPECT_EQ(s.error(), "error returned from database: (code: 19) refused");
  EXPECT_EQ(count(), 0);
  // The trigger is still in place, but it fires on the exact text 'boom', so this batch passes,
  // and its rows come out in the order of the vector.
  std::vector<std::string> good = {task_json("watermark", "1"), task_json("watermark", "2")};
  ASSERT_TRUE(queue().enqueue_media_tasks(good).ok());
  EXPECT_EQ(take_id(), "1");
  EXPECT_EQ(take_id(), "2");
}

TEST_F(MediaQueueTest, UnreadableRowsAreRemovedByTheTakeAndMatchNothingElsewhere) {
  insert_raw("not json");
  enqueue("watermark", "good-1");
  insert_raw(R"({"type":"watermark"})");
  enqueue("watermark", "good-2");
  // x'00ff' is a blob literal, and a text column stores a blob unchanged, so this row does not
  // even hold text for the reader to parse.
  ASSERT_TRUE(pool()->execute("INSERT INTO media_queue (task_data, created_at) VALUES (x'00ff', 0)").ok());

  // Looking rows up by type or id skips the three unreadable rows without an error and without
  // deleting them, hence still 5 rows afterwards. Dropping them is left to the take.
  EXPECT_EQ(queue().count_media_queue_by_type("watermark", read_test_task).value(), 2);
  EXPECT_EQ(queue().remove_media_queue_task("missing", read_test_task).value(), 0);
  EXPECT_EQ(count(), 5);

  EXPECT_EQ(take_id(), "good-1");  // the bad head row goes, the next row is taken
  EXPECT_EQ(take_id(), "good-2");
  EXPECT_EQ(take_id(), std::nullopt);  // a blob task_data is dropped too
  EXPECT_EQ(count(), 0);
}

TEST_F(MediaQueueTest, ClearByTypeMatchesTheTagExactly) {
  enqueue("watermark", "w1");
  enqueue("convert-to-video", "v1");
  enqueue("watermark", "w2");
  insert_raw("garbage");
  // Three near misses: a prefix of a stored type, another letter case and a leading space. A match
  // by LIKE or by trimmed text would delete rows here.
  for (const char* other : {"convert", "Watermark", " watermark"})
    EXPECT_EQ(queue().clear_media_queue_by_type(std::string(other), false, read_test_task, no_running_tasks()).value(),
              0)
        << other;
  EXPECT_EQ(
      queue().clear_media_queue_by_type(std::string("watermark"), false, read_test_task, no_running_tasks()).value(),
      2);
  // Left over are "v1" and the unreadable "garbage". A clear without a type reads no tag, so it
  // deletes both, which gives the 2 below.
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(queue().clear_media_queue_by_type(std::nullopt, false, read_test_task, no_running_tasks()).value(), 2);
  EXPECT_EQ(count(), 0);
}

TEST_F(MediaQueueTest, ClearWithStopMarksRunningTasksFirst) {
  enqueue("compress-image", "q1");
  std::vector<std::string> log;
  std::optional<std::string> asked_type = std::string("unset");
  RunningTaskControl running{[&](const std::optional<std::string>& type) {
                               asked_type = type;
                               // Marking happens before any database step: the row is still queued.
                               log.push_back("collect rows=" + std::to_string(count()));
                               return std::vector<std::string>{"r1", "r2"};
                             },
                             [&](const std::string& id) { log.push_back("mark " + id); }};
  // The result is 1 although two running tasks were marked: it counts deleted waiting rows, not
  // stopped tasks.
  EXPECT_EQ(queue().clear_media_queue_by_type(std::nullopt, true, read_test_task, running).value(), 1);
  EXPECT_EQ(asked_type, std::nullopt);
  EXPECT_EQ(log, (std::vector<std::string>{"collect rows=1", "mark r1", "mark r2"}));

  log.clear();
  // The queue is already empty, yet the stop still asks for running tasks and marks both: one
  // "collect" entry and two "mark" entries make the 3 below.
  EXPECT_EQ(queue().clear_media_queue_by_type(std::string("compress-image"), true, read_test_task, running).value(), 0);
  EXPECT_EQ(asked_type, "compress-image");
  EXPECT_EQ(log.size(), 3u);
  // Without the stop flag the registry is left alone.
  log.clear();
  EXPECT_EQ(queue().clear_media_queue_by_type(std::nullopt, false, read_test_task, running).value(), 0);
  EXPECT_TRUE(log.empty());
}

TEST_F(MediaQueueTest, ClearWithStopMarksTheTakenRowsOfTheStoppedTasks) {
  enqueue("compress-image", "r1");
  enqueue("compress-video", "r2");
  enqueue("compress-image", "waiting");
  ASSERT_TRUE(take_id());
  ASSERT_TRUE(take_id());
  // The registry reports r1 alone, although r2 is taken too. The stop must therefore mark rows by
  // the returned ids and not all taken rows.
  RunningTaskControl running{[](const std::optional<std::string>&) { return std::vector<std::string>{"r1"}; },
                             [](const std::string&) {}};
  EXPECT_EQ(queue().clear_media_queue_by_type(std::nullopt, true, read_test_task, running).value(), 1);
  auto taken = queue().list_taken_media_tasks().value();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_TRUE(taken[0].cancelled) << "the stopped task is not run again after a crash";
  EXPECT_FALSE(taken[1].cancelled) << "a task the stop did not name";
}

TEST_F(MediaQueueTest, RemoveTakesEveryRowOfTheTaskId) {
  enqueue("convert-to-audio", "dup");
  enqueue("convert-to-audio", "keep");
  // The same id under a different type. Removal goes by id alone, so both "dup" rows go and the
  // result is 2.
  enqueue("compress-video", "dup");
  EXPECT_EQ(queue().remove_media_queue_task("dup", read_test_task).value(), 2);
  EXPECT_EQ(take_id(), "keep");
}

TEST_F(MediaQueueTest, ClearOfMoreIdsThanOneStatementTakesIsChunked) {
  // More rows than the 32,766 parameters SQLite binds in one statement by default, so a single
  // DELETE listing all ids would fail. The result must be the sum over the chunks.
  constexpr int kRows = 33'000;
  std::vector<std::string> rows(kRows, task_json("convert-denoise", "x"));
  rows.push_back(task_json("watermark", "stays"));
  ASSERT_TRUE(queue().enqueue_media_tasks(rows).ok());
  EXPECT_EQ(queue()
                .clear_media_queue_by_type(std::string("convert-denoise"), false, read_test_task, no_running_tasks())
                .value(),
            kRows);
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(queue().remove_media_queue_task("stays", read_test_task).value(), 1);
}

TEST_F(MediaQueueTest, TakenRowsStayUntilTheirFinishRowAndAreLeftOutOfEverythingElse) {
  enqueue("watermark", "run");
  enqueue("watermark", "wait");
  auto taken = queue().dequeue_media_task(read_test_task).value();
  ASSERT_TRUE(taken);
  EXPECT_EQ(scalar(*pool(), "SELECT COUNT(*) FROM media_queue"), 2) << "the take keeps the row";
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(queue().count_media_queue_by_type("watermark", read_test_task).value(), 1);
  EXPECT_EQ(queue().remove_media_queue_task("run", read_test_task).value(), 0);
  EXPECT_EQ(
      queue().clear_media_queue_by_type(std::string("watermark"), false, read_test_task, no_running_tasks()).value(),
      1);
  // The clear by type above has removed the first waiting row, so a new one is needed to show that
  // a clear without a type also passes over the taken row.
  enqueue("watermark", "wait");
  EXPECT_EQ(queue().clear_media_queue_by_type(std::nullopt, false, read_test_task, no_running_tasks()).value(), 1);
  EXPECT_EQ(take_id(), std::nullopt) << "a taken row is never handed out again";

  TaskHistoryRecord finish;
  finish.id = "run";
  finish.task_type = "watermark";
  finish.media_type = "video";
  finish.status = "finished";
  finish.input_path = "/media/in.mp4";
  finish.task_data = "{}";
  // The queue row is named by its row id, not by the task id, since several rows may carry the
  // same task id. The history row appears and the queue row goes in the same call.
  ASSERT_TRUE(history_store().save_task_finish(finish, taken->id).ok());
  EXPECT_EQ(scalar(*pool(), "SELECT COUNT(*) FROM media_queue"), 0);
  EXPECT_EQ(scalar(*pool(), "SELECT COUNT(*) FROM task_history WHERE status = 'finished'"), 1);
}

TEST_F(MediaQueueTest, AFailedFinishWriteKeepsTheRowTaken) {
  enqueue("compress-audio", "a");
  auto taken = queue().dequeue_media_task(read_test_task).value();
  ASSERT_TRUE(taken);
  // Refuses the delete half of the finish write. The history half must then be undone as well, or
  // the task would be recorded as finished while its row is still taken.
  ASSERT_TRUE(
      pool()->execute("CREATE TRIGGER boom BEFORE DELETE ON media_queue BEGIN SELECT RAISE(ABORT, 'no'); END").ok());
  TaskHistoryRecord finish;
  finish.id = "a";
  finish.status = "finished";
  finish.task_data = "{}";
  EXPECT_FALSE(history_store().save_task_finish(finish, taken->id).ok());
  EXPECT_EQ(scalar(*pool(), "SELECT COUNT(*) FROM task_history"), 0) << "both or neither";
  EXPECT_EQ(queue().list_taken_media_tasks().value().size(), 1u);
}

TEST_F(MediaQueueTest, TakenRowsGoBackToTheHeadInTheirOldOrder) {
  pin_clock(777);
  for (const char* id : {"a", "b", "c", "d"}) enqueue("convert-to-video", id);
  EXPECT_EQ(take_id(), "a");
  auto b = queue().dequeue_media_task(read_test_task).value();
  ASSERT_TRUE(b);
  ASSERT_TRUE(queue().record_output_path(b->id, "/out/b.mp4").ok());
  // Added after a and b were taken but before they go back. It must still come out last, since
  // requeued rows keep their old ids and so stand ahead of c, d and e.
  enqueue("convert-to-video", "e");

  auto rows = queue().list_taken_media_tasks().value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].taken_at, 777);
  EXPECT_EQ(rows[0].output_path, std::nullopt);
  EXPECT_EQ(rows[1].output_path, "/out/b.mp4");
  EXPECT_EQ(rows[1].task_data, task_json("convert-to-video", "b"));

  // Two rows return to the three still waiting, which gives the count of 5.
  EXPECT_EQ(queue().requeue_taken_media_tasks().value(), 2);
  EXPECT_EQ(count(), 5);
  EXPECT_TRUE(queue().list_taken_media_tasks().value().empty());
  for (const char* id : {"a", "b", "c", "d", "e"}) EXPECT_EQ(take_id(), id);
  EXPECT_EQ(queue().list_taken_media_tasks().value()[1].output_path, std::nullopt) << "the old output is forgotten";
}

TEST_F(MediaQueueTest, ACancelMarksOnlyTheRunningRowsOfThatTaskAndTheyAreNotRequeued) {
  enqueue("compress-image", "x");
  enqueue("compress-image", "x");
  enqueue("compress-image", "z");
  // Takes the first "x". One row of that id is now running and one is waiting, so the mark below
  // has to tell them apart by state and returns 1, not 2.
  ASSERT_TRUE(take_id());
  EXPECT_EQ(queue().mark_taken_media_tasks_cancelled("y", read_test_task).value(), 0);
  EXPECT_EQ(queue().mark_taken_media_tasks_cancelled("x", read_test_task).value(), 1);
  EXPECT_EQ(count(), 2) << "the waiting row of the same id stays unmarked";
  auto taken = queue().list_taken_media_tasks().value();
  ASSERT_EQ(taken.size(), 1u) << "the marked row stays until its finish row";
  EXPECT_TRUE(taken[0].cancelled);
  ASSERT_TRUE(take_id());  // the second "x", not marked
  // Two rows are taken here, but the first "x" carries a cancel mark. The second alone goes back,
  // and the marked one remains in the taken list.
  EXPECT_EQ(queue().requeue_taken_media_tasks().value(), 1) << "a marked row never waits again";
  taken = queue().list_taken_media_tasks().value();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_TRUE(taken[0].cancelled);
}

TEST_F(MediaQueueTest, RacingTakesAndRemovesNeverHandOutARowTwiceOrARemovedRow) {
  constexpr int kTasks = 400;
  std::vector<std::string> rows;
  for (int i = 0; i < kTasks; ++i) rows.push_back(task_json("convert-to-video", "t" + std::to_string(i)));
  ASSERT_TRUE(queue().enqueue_media_tasks(rows).ok());

  std::mutex m;
  std::vector<std::string> taken;
  std::set<std::string> removed;
  // Holds all three threads in a spin until the last one exists, so that they overlap instead of
  // the first one draining the queue alone.
  std::atomic<bool> start{false};
  auto taker = [&] {
    while (!start) std::this_thread::yield();
    for (;;) {
      auto t = queue().dequeue_media_task(read_test_task);
      ASSERT_TRUE(t.ok()) << t.error();
      // An empty answer can end the taker because nothing is enqueued during the race. The mutex
      // below guards the vector only; the take runs outside it, so the database calls do compete.
      if (!*t) return;
      std::lock_guard lock(m);
      taken.push_back((*t)->key.task_id);
    }
  };
  // The canceller deletes every other waiting task by id, as a cancel does, and records the
  // rows it really deleted: such a row must never also be taken.
  auto canceller = [&] {
    while (!start) std::this_thread::yield();
    // Walks the ids 400, 398 and so on down to 2, while the takers climb from 1, so they meet part
    // of the way. This relies on a fresh table numbering its rows from 1.
    for (std::int64_t id = kTasks; id >= 1; id -= 2) {
      auto row =
          pool()->fetch_optional("DELETE FROM media_queue WHERE id = ? AND taken_at IS NULL RETURNING task_data", {id});
      ASSERT_TRUE(row.ok()) << row.error();
      // No row came back: a taker had it first, so it counts as taken and not as removed.
      if (!*row) continue;
      std::lock_guard lock(m);
      removed.insert(read_test_task((*row)->get_text("task_data").value()).value().task_id);
    }
  };
  std::thread a(taker), b(taker), c(canceller);
  start = true;
  a.join();
  b.join();
  c.join();

  std::set<std::string> unique(taken.begin(), taken.end());
  EXPECT_EQ(unique.size(), taken.size()) << "a row was handed out twice";
  for (const auto& id : removed) EXPECT_EQ(unique.count(id), 0u) << id << " was removed and still run";
  // Each of the 400 rows must end on one side: with 250 taken, 150 must have been removed. A
  // smaller sum means a lost row.
  EXPECT_EQ(unique.size() + removed.size(), static_cast<std::size_t>(kTasks));
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(queue().list_taken_media_tasks().value().size(), unique.size());
}

}  // namespace
}  // namespace nolu::storage::testing
