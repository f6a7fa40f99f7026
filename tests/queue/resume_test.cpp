// A task keeps its queue row until its finish row is stored, and start-up resumes what an
// earlier process left: finished outputs are recorded, the rest runs again in its old order
// and in its own history row.
#include <gtest/gtest.h>

#include <fstream>

#include "queue/task_recovery.h"
#include "queue_fixture.h"

namespace nolu::queue::testing {
namespace {
namespace fs = std::filesystem;

// Checks how long a task's row stays in the queue table and what a restart makes of the rows left
// there. The tests hold the fixture's jobs at a known point, act on the queue, and count rows with
// plain SQL, because queued() leaves out taken rows. ResumeTest needs no killed process: it takes
// rows by hand with no worker running, then calls recover_interrupted_tasks before a new queue
// starts. That order matters, since the recovery decides which taken rows go back to waiting and
// which are closed.
std::int64_t rows_in_table(const storage::Stores& stores) {
  return stores.pool->fetch_one("SELECT COUNT(*) FROM \"media_queue\"")->get_i64(std::size_t{0}).value();
}

// Taken rows a cancel or stop has marked.
std::int64_t marked_rows(const storage::Stores& stores) {
  return stores.pool->fetch_one("SELECT COUNT(*) FROM \"media_queue\" WHERE \"cancelled_at\" IS NOT NULL")
      ->get_i64(std::size_t{0})
      .value();
}

// The order is read from inside the host's callback: when "complete" arrives, it looks up the
// history status and the row count at that moment. Checks made after wait_until_idle would pass
// even if the event came first. The expected text "finished rows=0" means both writes were already
// visible, and the single element also proves the event came once.
TEST_F(QueueTest, TheCompleteEventFollowsTheStoredFinishRowAndTheRowsRemoval) {
  std::vector<std::string> seen_at_complete;
  auto host = nolu::testing::RecordingHost::create([&](std::string_view name, std::string_view payload) {
    auto j = ipc::parse_json_text(payload);
    if (name != "media_task_event" || !j.ok() || (*j)["event_type"] != "complete") return;
    auto row = history_of("t");
    seen_at_complete.push_back((row ? row->status : "none") + " rows=" + std::to_string(rows_in_table(*stores_)));
  });
  auto queue = make_queue();
  // Held before the worker starts, so the job cannot end before the checks on the taken row and
  // its "processing" history.
  jobs_.hold();
  ASSERT_TRUE(queue->submit({audio_task("t")}).ok());
  queue->start_worker(host);
  ASSERT_TRUE(jobs_.wait_started(1));
  EXPECT_EQ(queued(), 0) << "a taken row is not counted";
  EXPECT_EQ(rows_in_table(*stores_), 1) << "a taken row stays until its task has finished";
  EXPECT_EQ(history_of("t")->status, "processing") << "the start row is stored before the job runs";
  jobs_.release();
  queue->wait_until_idle();
  EXPECT_EQ(seen_at_complete, std::vector<std::string>{"finished rows=0"});
}

TEST_F(QueueTest, CancellingARunningTaskMarksItsRowAtOnceAndClearAllLeavesRunningRows) {
  nolu::testing::ScopedEnv env;
  env.set("TANVERO_TASK_PARALLELISM", "2");
  auto queue = make_queue();
  jobs_.hold();
  jobs_.hold_through_cancels();  // "c" must still wait when the queue is cleared
  ASSERT_TRUE(submit(*queue, {audio_task("a"), audio_task("b"), audio_task("c")}).ok());
  // Two slots and three tasks: once two jobs have started, "a" and "b" are taken and "c" is the
  // one waiting row. Without this wait the clear below could also remove a task not yet taken, and
  // its count would vary.
  ASSERT_TRUE(jobs_.wait_started(2));
  ASSERT_TRUE(queue->cancel_task_by_id("a").ok());
  EXPECT_EQ(marked_rows(*stores_), 1) << "the cancelled running task's row is marked before the cancel answers";
  EXPECT_EQ(rows_in_table(*stores_), 3) << "and stays until its job has stopped";
  // With false, only waiting rows are removed: "c" goes, so the answer is 1 and the table falls
  // from 3 rows to 2.
  EXPECT_EQ(*queue->clear_by_type(std::nullopt, false), 1);
  EXPECT_EQ(rows_in_table(*stores_), 2) << "the running tasks keep their rows";
  jobs_.release();
  queue->wait_until_idle();
  EXPECT_EQ(history_of("a")->status, "cancelled");
  EXPECT_EQ(history_of("b")->status, "finished");
  EXPECT_EQ(rows_in_table(*stores_), 0);
}

TEST_F(QueueTest, StopAllMarksTheRunningRowsBeforeItAnswers) {
  nolu::testing::ScopedEnv env;
  env.set("TANVERO_TASK_PARALLELISM", "2");
  auto queue = make_queue();
  jobs_.hold();
  jobs_.hold_through_cancels();
  ASSERT_TRUE(submit(*queue, {audio_task("a"), audio_task("b"), audio_task("c")}).ok());
  ASSERT_TRUE(jobs_.wait_started(2));
  // With true, the running jobs are cancelled too, but the answer still counts only the removed
  // waiting row: 1 for "c", not 3.
  EXPECT_EQ(*queue->clear_by_type(std::nullopt, true), 1);
  EXPECT_EQ(marked_rows(*stores_), 2) << "a crash now must not run the stopped tasks again";
  jobs_.release();
  queue->wait_until_idle();
  EXPECT_EQ(history_of("a")->status, "cancelled");
  EXPECT_EQ(history_of("b")->status, "cancelled");
  EXPECT_EQ(rows_in_table(*stores_), 0);
}

TEST_F(QueueTest, ATaskThatCannotStartLeavesNoTakenRow) {
  auto queue = make_queue();
  ipc::AudioConversionArgs args;
  args.task_id = "nowhere";
  args.input_path = "";  // no parent folder: the step fails before its history row
  auto request = ipc::MediaTaskRequest{ipc::MediaTaskType::kConvertToAudio, args};
  // The second task shows that the failed start neither blocks the queue nor keeps it from
  // becoming idle.
  ASSERT_TRUE(submit(*queue, {request, audio_task("next")}).ok());
  queue->wait_until_idle();
  EXPECT_EQ(rows_in_table(*stores_), 0);
  EXPECT_EQ(history_of("next")->status, "finished");
}

// What a process killed in the middle of three tasks leaves: "done" had moved its output
// into place, "half" was writing, "early" had not reserved anything yet; "later" waited.
class ResumeTest : public QueueTest {
 protected:
  // Builds the leftovers through the stores themselves, so each test begins with four rows: three
  // taken, one waiting. The ids are submitted in the order the later checks rely on.
  void SetUp() override {
    QueueTest::SetUp();
    out_ = dir_ / "out";
    fs::create_directories(out_);
    for (const char* id : {"done", "half", "early", "later"}) {
      auto request = audio_task(id);
      std::get<ipc::AudioConversionArgs>(request.args).output_path = (out_ / (std::string(id) + ".wav")).string();
      // Submitting on the queue object only stores the row; no worker is started, so nothing takes
      // it before the loop below does.
      ASSERT_TRUE(make_queue()->submit({request}).ok());
    }
    for (const char* id : {"done", "half", "early"}) {
      auto taken = stores_->media_queue.dequeue_media_task(read_key).value();
      // Rows come out in the order they were submitted, so each take must yield the expected id;
      // otherwise the files and history below would belong to the wrong task.
      ASSERT_TRUE(taken && taken->key.task_id == id);
      storage::TaskHistoryRecord started;
      started.id = id;
      started.task_type = "convert-to-audio";
      started.media_type = "audio";
      started.status = "processing";
      started.input_path = "/in/x.wav";
      started.output_path = (out_ / (std::string(id) + ".wav")).string();
      // A fixed old time lets a test tell that recovery updated this history row instead of
      // writing a new one: created_at must still be 1000 afterwards.
      started.created_at = started.finished_at = 1000;
      started.task_data = "{}";
      ASSERT_TRUE(stores_->task_history.save_task_history(started).ok());
      // The recorded path links a queue row to its output on disk. "early" gets none, as it
      // stopped before reserving a file, though its history row already names the path.
      if (std::string(id) != "early") {
        ASSERT_TRUE(stores_->media_queue.record_output_path(taken->id, *started.output_path).ok());
      }
    }
    // "done": a whole file; "half": the empty reservation and its partial sibling.
    const fs::path tone = nolu::testing::media_fixture("resume_tone.wav", {"-f", "lavfi", "-i", "sine=duration=0.5"});
    fs::copy_file(tone, out_ / "done.wav");
    std::ofstream(out_ / "half.wav").close();
    std::ofstream(out_ / ".half.part-00aa11bb22cc33dd.wav") << "partial";
  }

  // Tells the store which task a row's JSON belongs to; the take and the cancel mark both use it.
  // Text that does not parse comes back as an error, not as an empty key.
  static Result<storage::TaskKey> read_key(std::string_view data) {
    NOLU_ASSIGN_OR_RETURN(auto request, ipc::parse_media_task_request(data));
    return storage::TaskKey{std::string(ipc::task_type(request)), ipc::task_id(request)};
  }

  fs::path out_;
};

TEST_F(ResumeTest, FinishedOutputsAreRecordedAndTheRestRunsAgainFirstInItsOldOrder) {
  // Recovery reports on the three taken rows only: one finished plus two requeued. "later" was
  // never taken, so it is in neither count.
  const RecoveryReport report = recover_interrupted_tasks(*stores_);
  EXPECT_EQ(report.finished, 1u);
  EXPECT_EQ(report.requeued, 2u);

  auto done = history_of("done");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, "finished");
  EXPECT_EQ(done->output_path, (out_ / "done.wav").string());
  EXPECT_EQ(done->output_size, static_cast<std::int64_t>(fs::file_size(out_ / "done.wav")));
  // The duration has to be read from the file itself, as the saved start row holds none: the
  // half-second tone gives "0.500".
  EXPECT_EQ(done->output_duration, "0.500");
  EXPECT_EQ(done->created_at, 1000);
  EXPECT_TRUE(fs::exists(out_ / "done.wav"));
  EXPECT_FALSE(fs::exists(out_ / "half.wav")) << "the empty reservation is released for the re-run";
  EXPECT_FALSE(fs::exists(out_ / ".half.part-00aa11bb22cc33dd.wav"));
  // "half" and "early" are waiting again beside "later", which makes 3; the row of "done" is gone.
  EXPECT_EQ(queued(), 3);
  EXPECT_EQ(history_of("half")->status, "processing");

  nolu::testing::ScopedEnv env;
  // One job at a time makes the start order exact; with more slots, jobs could start side by side
  // and the list below could differ between runs.
  env.set("TANVERO_TASK_PARALLELISM", "1");
  auto queue = make_queue();
  queue->start_if_waiting(host_);
  queue->wait_until_idle();
  EXPECT_EQ(jobs_.started(), (std::vector<std::string>{"/in/half.wav", "/in/early.wav", "/in/later.wav"}));
  for (const char* id : {"half", "early", "later"}) {
    EXPECT_EQ(history_of(id)->status, "finished") << id;
    EXPECT_EQ(events_of(id, "complete").size(), 1u) << id;
  }
  EXPECT_TRUE(events_of("done").empty()) << "a task finished on disk does not run again";
  EXPECT_EQ(rows_in_table(*stores_), 0);
}

// A cancel answered just before the kill: the marked task ends as cancelled, its partial
// output goes, and it never runs again nor reports "complete".
TEST_F(ResumeTest, AMarkedRowEndsCancelledAndNeverRunsAgain) {
  // Marks the taken rows directly in the store, leaving the state of a cancel whose job never got
  // to stop. "half" has files to remove and "early" has none, so both cases are covered.
  ASSERT_TRUE(stores_->media_queue.mark_taken_media_tasks_cancelled("half", read_key).ok());
  ASSERT_TRUE(stores_->media_queue.mark_taken_media_tasks_cancelled("early", read_key).ok());
  const RecoveryReport report = recover_interrupted_tasks(*stores_);
  EXPECT_EQ(report.finished, 1u);
  EXPECT_EQ(report.cancelled, 2u);
  EXPECT_EQ(report.requeued, 0u);
  EXPECT_FALSE(fs::exists(out_ / "half.wav"));
  EXPECT_FALSE(fs::exists(out_ / ".half.part-00aa11bb22cc33dd.wav"));
  for (const char* id : {"half", "early"}) {
    EXPECT_EQ(history_of(id)->status, "cancelled") << id;
    EXPECT_EQ(history_of(id)->error_message, std::string(job::kTaskCancelled)) << id;
  }
  EXPECT_EQ(rows_in_table(*stores_), 1) << "only \"later\" waits";

  auto queue = make_queue();
  queue->start_if_waiting(host_);
  queue->wait_until_idle();
  EXPECT_EQ(jobs_.started(), std::vector<std::string>{"/in/later.wav"});
  EXPECT_TRUE(events_of("half").empty());
  EXPECT_TRUE(events_of("early").empty());
}

// With an empty table the start-up call must return without a worker, and a recovery with no taken
// rows must requeue nothing.
TEST_F(QueueTest, StartUpWithNothingWaitingStartsNoDispatcher) {
  auto queue = make_queue();
  queue->start_if_waiting(host_);
  EXPECT_FALSE(queue->state().worker_running);
  EXPECT_EQ(recover_interrupted_tasks(*stores_).requeued, 0u);
}

}  // namespace
}  // namespace nolu::queue::testing
