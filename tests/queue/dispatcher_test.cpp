// The dispatcher over fake jobs: order and parallelism, cancellation of queued and running
// tasks, all-or-nothing submission, rows left by an earlier run, unreadable rows.
#include <gtest/gtest.h>

#include "base/log.h"
#include "queue_fixture.h"

namespace nolu::queue::testing {
namespace {

std::vector<ipc::MediaTaskRequest> audio_tasks(int n, const std::string& prefix = "t") {
  std::vector<ipc::MediaTaskRequest> out;
  for (int i = 0; i < n; ++i) out.push_back(audio_task(prefix + std::to_string(i)));
  return out;
}

TEST_F(QueueTest, RunsRowsInIdOrderWithAtMostTheParallelismAtOnce) {
  nolu::testing::ScopedEnv env;
  env.set("TANVERO_TASK_PARALLELISM", "2");
  auto queue = make_queue();
  jobs_.hold();
  ASSERT_TRUE(submit(*queue, audio_tasks(10)).ok());
  ASSERT_TRUE(jobs_.wait_started(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(jobs_.started().size(), 2u) << "a third task started while two were held";
  jobs_.release();
  queue->wait_until_idle();

  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) expected.push_back("/in/t" + std::to_string(i) + ".wav");
  // The take is in id order, but a taken job may start late on its thread: a task is
  // taken only while at most one older task is unfinished, so at most one older task
  // starts after it.
  auto started = jobs_.started();
  ASSERT_EQ(started.size(), 10u);
  for (std::size_t i = 0; i < started.size(); ++i) {
    const auto id_rank = std::find(expected.begin(), expected.end(), started[i]) - expected.begin();
    int older_after = 0;
    for (std::size_t later = i + 1; later < started.size(); ++later)
      if (std::find(expected.begin(), expected.end(), started[later]) - expected.begin() < id_rank) ++older_after;
    EXPECT_LE(older_after, 1) << started[i];
  }
  EXPECT_EQ(jobs_.max_in_flight(), 2);
  EXPECT_EQ(queued(), 0);
  for (int i = 0; i < 10; ++i) {
    auto id = "t" + std::to_string(i);
    EXPECT_EQ(events_of(id, "complete").size(), 1u) << id;
    auto row = history_of(id);
    ASSERT_TRUE(row) << id;
    EXPECT_EQ(row->status, "finished");
  }
  EXPECT_FALSE(queue->state().worker_running);
  EXPECT_TRUE(queue->state().collect_running_task_ids(std::nullopt).empty());
}

TEST_F(QueueTest, ParallelismOneStartsEachTaskAfterThePreviousEnded) {
  nolu::testing::ScopedEnv env;
  env.set("TANVERO_TASK_PARALLELISM", "1");
  auto queue = make_queue();
  ASSERT_TRUE(submit(*queue, audio_tasks(5)).ok());
  queue->wait_until_idle();
  std::vector<std::string> expected;
  for (int i = 0; i < 5; ++i) expected.push_back("/in/t" + std::to_string(i) + ".wav");
  EXPECT_EQ(jobs_.started(), expected);
  EXPECT_EQ(jobs_.max_in_flight(), 1);
}

// The dispatcher's longest wait never runs out here, so only a wake can start a task that
// was not taken on the dispatcher's first look.
constexpr DispatcherTiming kOnlyWakes{.longest_wait = std::chrono::hours(24), .storage = {}};

TEST_F(QueueTest, ASubmissionToARunningDispatcherStartsAtOnceInAFreeSlot) {
  nolu::testing::ScopedEnv env;
  env.set("TANVERO_TASK_PARALLELISM", "2");
  auto queue = make_queue(kOnlyWakes);
  jobs_.hold();
  ASSERT_TRUE(submit(*queue, audio_tasks(1, "first")).ok());
  ASSERT_TRUE(jobs_.wait_started(1));
  // Time for the dispatcher to settle into its wait; should it still be taking, the second
  // row is taken without a wake and the test passes anyway.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(submit(*queue, audio_tasks(1, "second")).ok());
  EXPECT_TRUE(jobs_.wait_started(2)) << "the second task waited for the dispatcher's next look";
  jobs_.release();
  queue->wait_until_idle();
  EXPECT_EQ(jobs_.started().size(), 2u);
}

TEST_F(QueueTest, AFinishedTaskStartsTheNextRowAtOnce) {
  nolu::testing::ScopedEnv env;
  env.set("TANVERO_TASK_PARALLELISM", "1");
  auto queue = make_queue(kOnlyWakes);
  // Unheld: each task ends as soon as it starts, and each end must start the next one.
  ASSERT_TRUE(submit(*queue, audio_tasks(5)).ok());
  EXPECT_TRUE(jobs_.wait_started(5)) << "only " << jobs_.started().size() << " of 5 tasks started";
  queue->wait_until_idle();
  EXPECT_EQ(jobs_.max_in_flight(), 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(history_of("t" + std::to_string(i))->status, "finished") << i;
  EXPECT_FALSE(queue->state().worker_running);
}

TEST_F(QueueTest, CancellingAQueuedTaskRemovesItsRowAndSendsNothing) {
  nolu::testing::ScopedEnv env;
  env.set("TANVERO_TASK_PARALLELISM", "1");
  auto queue = make_queue();
  jobs_.hold();
  ASSERT_TRUE(submit(*queue, audio_tasks(3)).ok());
  ASSERT_TRUE(jobs_.wait_started(1));
  ASSERT_TRUE(queue->cancel_task_by_id("t2").ok());
  EXPECT_EQ(queued(), 1);  // t1 waits, t2 is gone
  jobs_.release();
  queue->wait_until_idle();

  EXPECT_TRUE(events_of("t2").empty());
  EXPECT_FALSE(history_of("t2"));
  EXPECT_EQ(jobs_.started().size(), 2u);
}

TEST_F(QueueTest, CancellingARunningTaskEndsItWithOneErrorAndACancelledRow) {
  auto queue = make_queue();
  jobs_.hold();
  ASSERT_TRUE(submit(*queue, {audio_task("run")}).ok());
  ASSERT_TRUE(jobs_.wait_started(1));
  ASSERT_TRUE(queue->cancel_task_by_id("run").ok());
  queue->wait_until_idle();

  auto errors = events_of("run", "error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].error_message, "Task cancelled");
  EXPECT_TRUE(errors[0].progress.is_null());
  EXPECT_TRUE(errors[0].output_path.is_null());
  EXPECT_TRUE(events_of("run", "complete").empty());
  auto row = history_of("run");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "cancelled");
  EXPECT_EQ(row->error_message, "Task cancelled");
  EXPECT_FALSE(queue->state().is_marked("run"));
}

// A job that fails with a text that happens to read like the cancellation's was not
// cancelled: its row says "error", while the page and the row get the text unchanged.
TEST_F(QueueTest, AFailureWithTheCancelTextIsAnErrorRow) {
  jobs_.fail_with = "Task cancelled";
  auto queue = make_queue();
  ASSERT_TRUE(submit(*queue, {audio_task("lookalike")}).ok());
  queue->wait_until_idle();

  auto errors = events_of("lookalike", "error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].error_message, "Task cancelled");
  auto row = history_of("lookalike");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "error");
  EXPECT_EQ(row->error_message, "Task cancelled");
}

TEST_F(QueueTest, ClearWithStopMarksRunningTasksAndEmptiesTheQueue) {
  nolu::testing::ScopedEnv env;
  env.set("TANVERO_TASK_PARALLELISM", "1");
  auto queue = make_queue();
  jobs_.hold();
  ASSERT_TRUE(submit(*queue, audio_tasks(3)).ok());
  ASSERT_TRUE(jobs_.wait_started(1));
  EXPECT_TRUE(queue->has_running_by_type("convert-to-audio"));
  EXPECT_FALSE(queue->has_running_by_type("Convert-To-Audio"));
  auto removed = queue->clear_by_type(std::nullopt, true);
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(*removed, 2);
  queue->wait_until_idle();
  EXPECT_EQ(history_of("t0")->status, "cancelled");
  EXPECT_EQ(jobs_.started().size(), 1u);
  EXPECT_FALSE(queue->has_running_by_type(std::nullopt));
}

TEST_F(QueueTest, ASubmissionWithOneBadRequestStoresNothing) {
  auto queue = make_queue();
  auto bad =
      request_from(R"({"type":"watermark","args":{"task_id":"w","input_path":"i","watermark":{"text":{"content":"c",)"
                   R"("font_size":1,"color":"#FFFFFF","opacity":0.5,"x":"0","y":"0"}}}})");
  std::get<ipc::VideoConversionArgs>(bad.args).watermark->text->font_size = std::numeric_limits<float>::infinity();
  auto tasks = audio_tasks(2);
  tasks.push_back(bad);
  auto pending = queue->submit(tasks);
  ASSERT_FALSE(pending.ok());
  EXPECT_NE(pending.error().find("non-finite value in required float field"), std::string::npos) << pending.error();
  EXPECT_EQ(queued(), 0);
}

TEST_F(QueueTest, PendingCountIncludesOlderRowsAndAnEmptyListStartsThem) {
  // One at a time, so the start order is the take order.
  nolu::testing::ScopedEnv env;
  env.set("TANVERO_TASK_PARALLELISM", "1");
  // Rows an earlier run left behind.
  for (const auto& request : audio_tasks(2, "old")) {
    ASSERT_TRUE(stores_->media_queue.enqueue_media_task(*ipc::write_media_task_request(request)).ok());
  }
  auto queue = make_queue();
  jobs_.hold();
  auto pending = queue->submit(audio_tasks(1, "new"));
  ASSERT_TRUE(pending.ok());
  EXPECT_EQ(*pending, 3u);
  queue->start_worker(host_);
  jobs_.release();
  queue->wait_until_idle();
  ASSERT_EQ(jobs_.started().size(), 3u);
  EXPECT_EQ(jobs_.started()[0], "/in/old0.wav");

  for (const auto& request : audio_tasks(1, "left")) {
    ASSERT_TRUE(stores_->media_queue.enqueue_media_task(*ipc::write_media_task_request(request)).ok());
  }
  auto empty = submit(*queue, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, 1u);
  queue->wait_until_idle();
  EXPECT_EQ(jobs_.started().back(), "/in/left0.wav");
}

TEST_F(QueueTest, AnUnreadableRowIsSkippedAndTheRowsBehindItRun) {
  ASSERT_TRUE(stores_->media_queue.enqueue_media_task(R"({"type":"convert-to-nothing","args":{}})").ok());
  auto queue = make_queue();
  ASSERT_TRUE(submit(*queue, audio_tasks(1)).ok());
  queue->wait_until_idle();
  EXPECT_EQ(jobs_.started(), std::vector<std::string>{"/in/t0.wav"});
  EXPECT_EQ(queued(), 0);
}

TEST_F(QueueTest, AThrowingJobIsCleanedUpAndTheNextRowRuns) {
  nolu::testing::ScopedEnv env;
  env.set("TANVERO_TASK_PARALLELISM", "1");
  jobs_.before_end = [](const std::string& input) {
    if (input == "/in/t0.wav") throw std::runtime_error("boom");
  };
  auto queue = make_queue();
  ASSERT_TRUE(submit(*queue, audio_tasks(2)).ok());
  queue->wait_until_idle();
  EXPECT_EQ(jobs_.started().size(), 2u);
  EXPECT_EQ(events_of("t1", "complete").size(), 1u);
  EXPECT_EQ(queue->state().active_tasks, 0u);
  EXPECT_TRUE(queue->state().collect_running_task_ids(std::nullopt).empty());
}

TEST_F(QueueTest, AMarkLeftFromAnEarlierTaskDoesNotCancelANewOne) {
  auto queue = make_queue();
  queue->state().mark_task_cancelled("t0");
  ASSERT_TRUE(submit(*queue, audio_tasks(1)).ok());
  queue->wait_until_idle();
  EXPECT_EQ(history_of("t0")->status, "finished");
}

TEST_F(QueueTest, WithoutTheMainWindowTheRowStaysProcessingAndNothingIsSent) {
  host_->close_window("main");
  auto queue = make_queue();
  ASSERT_TRUE(submit(*queue, audio_tasks(1)).ok());
  queue->wait_until_idle();
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(jobs_.started().empty());
  auto row = history_of("t0");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "processing");
}

}  // namespace
}  // namespace nolu::queue::testing
