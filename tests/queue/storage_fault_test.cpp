// The queue against a database it cannot write for a while: another program holds it, the
// data folder is full or read-only. A trigger that fails one kind of write stands in for
// the fault (the same error reaches the queue as from a lock or a full disk), so each case
// shows what the task and the page see while it lasts and after it ends.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/log.h"
#include "queue/task_recovery.h"
#include "queue_fixture.h"
#include "support/wait.h"

namespace nolu::queue::testing {
namespace {
using namespace std::chrono_literals;
using nolu::testing::wait_until;

constexpr auto kLimit = 20s;

class StorageFaultTest : public QueueTest {
 protected:
  void SetUp() override {
    QueueTest::SetUp();
    log::Options options;
    options.log_dir = logs_.path();
    options.to_stdout = false;
    ASSERT_TRUE(log::init(options).ok());
  }
  void TearDown() override { log::shutdown(); }

  // Makes one kind of write fail as a full disk would, until healed.
  void break_writes(const std::string& when) {
    ASSERT_TRUE(stores_->pool
                    ->execute("CREATE TRIGGER \"fault\" " + when +
                              " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")
                    .ok());
  }
  void heal() { ASSERT_TRUE(stores_->pool->execute("DROP TRIGGER \"fault\"").ok()); }

  std::string log_text() const {
    std::ifstream in(logs_.path() / "nolu.log");
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }
  std::size_t log_count(const std::string& text) const {
    const std::string all = log_text();
    std::size_t n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  bool logged(const std::string& text, std::size_t times = 1) const {
    return wait_until([&] { return log_count(text) >= times; }, kLimit);
  }
  std::vector<std::string> storage_errors() const {
    std::vector<std::string> out;
    for (const auto& sent : host_->events())
      if (sent.name == kMediaQueueStorageError) out.push_back(sent.payload_json);
    return out;
  }

  nolu::testing::TempDir logs_;
};

TEST_F(StorageFaultTest, NoJobStartsBeforeItsStartRowIsStored) {
  break_writes("BEFORE INSERT ON \"task_history\"");
  auto queue = make_queue();
  ASSERT_TRUE(submit(*queue, {audio_task("a")}).ok());
  ASSERT_TRUE(logged("Failed to save task history start: ")) << log_text();
  EXPECT_TRUE(jobs_.started().empty()) << "the job waits for its start row";
  heal();
  queue->wait_until_idle();
  EXPECT_EQ(history_of("a")->status, "finished");
  EXPECT_EQ(events_of("a", "complete").size(), 1u);
}

// The process lives on: a finish row that meets a fault is never dropped, and "complete"
// waits for it, so a restart never runs the task again.
TEST_F(StorageFaultTest, AFinishRowIsTriedUntilStoredAndCompleteWaitsForIt) {
  break_writes("BEFORE DELETE ON \"media_queue\"");
  auto queue = make_queue();
  ASSERT_TRUE(submit(*queue, {audio_task("a")}).ok());
  ASSERT_TRUE(logged("Failed to save task history: ")) << log_text();
  EXPECT_TRUE(events_of("a", "complete").empty());
  EXPECT_EQ(history_of("a")->status, "processing");
  heal();
  queue->wait_until_idle();
  EXPECT_EQ(history_of("a")->status, "finished");
  EXPECT_EQ(events_of("a", "complete").size(), 1u);
  EXPECT_EQ(queued(), 0);
  EXPECT_EQ(log_count("Failed to save task history: "), 1u) << "logged at the first failure, not at every try";
}

TEST_F(StorageFaultTest, AFailedTaskIsToldAtOnceWhileItsRowWaitsToBeStored) {
  jobs_.fail_with = "the disk is full";
  break_writes("BEFORE DELETE ON \"media_queue\"");
  auto queue = make_queue();
  ASSERT_TRUE(submit(*queue, {audio_task("a")}).ok());
  ASSERT_TRUE(wait_until([&] { return !events_of("a", "error").empty(); }, kLimit));
  EXPECT_EQ(history_of("a")->status, "processing") << "told before it is stored";
  heal();
  queue->wait_until_idle();
  EXPECT_EQ(history_of("a")->status, "error");
  EXPECT_EQ(events_of("a", "error").size(), 1u) << "told once";
}

// A full data folder: the take fails. The page hears it once, the dispatcher waits longer
// between tries, and the queue goes on by itself when the writes work again.
TEST_F(StorageFaultTest, AFailingTakeIsToldOnceAndTheQueueGoesOnWhenItWorksAgain) {
  break_writes("BEFORE UPDATE OF \"taken_at\" ON \"media_queue\" WHEN NEW.\"taken_at\" IS NOT NULL");
  auto queue = make_queue();
  ASSERT_TRUE(submit(*queue, {audio_task("a"), audio_task("b")}).ok());
  ASSERT_TRUE(logged("Failed to dequeue task: ", 3)) << log_text();
  ASSERT_EQ(storage_errors().size(), 1u);
  auto payload = ipc::parse_json_text(storage_errors()[0]);
  ASSERT_TRUE(payload.ok());
  EXPECT_NE((*payload)["error_message"].get<std::string>().find("database or disk is full"), std::string::npos);
  heal();
  queue->wait_until_idle();
  EXPECT_EQ(history_of("a")->status, "finished");
  EXPECT_EQ(history_of("b")->status, "finished");
  EXPECT_EQ(storage_errors().size(), 1u);
}

TEST_F(StorageFaultTest, AWriteThatKeepsFailingTellsTheUserOnceNamingTheDatabase) {
  DispatcherTiming timing;
  timing.storage.notice_after = 100ms;
  break_writes("BEFORE DELETE ON \"media_queue\"");
  auto queue = make_queue(timing);
  ASSERT_TRUE(submit(*queue, {audio_task("a"), audio_task("b")}).ok());
  ASSERT_TRUE(wait_until([&] { return !storage_errors().empty(); }, kLimit));
  auto payload = ipc::parse_json_text(storage_errors()[0]);
  ASSERT_TRUE(payload.ok());
  EXPECT_NE((*payload)["error_message"].get<std::string>().find((dir_ / "nolu.db").string()), std::string::npos)
      << storage_errors()[0];
  heal();
  queue->wait_until_idle();
  EXPECT_EQ(storage_errors().size(), 1u) << "one notice, however many writes waited";
  EXPECT_EQ(history_of("b")->status, "finished");
}

// A full data disk mid-queue: the page hears of it at the first failed start or finish
// row, not only after the long wait, once per spell of failures however many tasks wait;
// a later spell is told again.
TEST_F(StorageFaultTest, AFailingStartOrFinishRowIsToldAtItsFirstFailureOncePerSpell) {
  const struct {
    const char* row;
    const char* trigger;
  } cases[] = {{"start", "BEFORE INSERT ON \"task_history\""}, {"finish", "BEFORE DELETE ON \"media_queue\""}};
  auto queue = make_queue();  // the long wait's notice would come only after a minute
  std::size_t spells = 0;
  for (const auto& c : cases) {
    break_writes(c.trigger);
    const std::string a = std::string(c.row) + "-a", b = std::string(c.row) + "-b";
    ASSERT_TRUE(submit(*queue, {audio_task(a), audio_task(b)}).ok());
    ASSERT_TRUE(wait_until([&] { return storage_errors().size() > spells; }, kLimit)) << c.row;
    ++spells;
    auto payload = ipc::parse_json_text(storage_errors().back());
    ASSERT_TRUE(payload.ok());
    const std::string text = (*payload)["error_message"].get<std::string>();
    EXPECT_NE(text.find("database or disk is full"), std::string::npos) << text;
    EXPECT_NE(text.find((dir_ / "nolu.db").string()), std::string::npos) << text;
    heal();
    queue->wait_until_idle();
    EXPECT_EQ(history_of(a)->status, "finished") << c.row;
    EXPECT_EQ(history_of(b)->status, "finished") << c.row;
    EXPECT_EQ(storage_errors().size(), spells) << c.row << ": one notice per spell";
  }
}

// Leaving while a job runs: the job is asked to stop, nothing is recorded as cancelled and
// the rows stay, so the next start runs both tasks.
TEST_F(StorageFaultTest, StopForExitStopsTheJobAndKeepsEveryRowForTheNextStart) {
  nolu::testing::ScopedEnv env;
  env.set("TANVERO_TASK_PARALLELISM", "1");
  auto queue = make_queue();
  jobs_.hold();
  ASSERT_TRUE(submit(*queue, {audio_task("a"), audio_task("b")}).ok());
  ASSERT_TRUE(jobs_.wait_started(1));
  EXPECT_TRUE(queue->stop_for_exit(10s));
  EXPECT_FALSE(queue->state().worker_running);
  EXPECT_EQ(history_of("a")->status, "processing");
  EXPECT_TRUE(events_of("a", "error").empty());
  EXPECT_TRUE(events_of("a", "complete").empty());
  EXPECT_EQ(queued(), 1) << "b still waits";
  EXPECT_EQ(recover_interrupted_tasks(*stores_).requeued, 1u) << "a runs again";
  jobs_.release();
  auto next = make_queue();
  next->start_if_waiting(host_);
  next->wait_until_idle();
  EXPECT_EQ(history_of("a")->status, "finished");
  EXPECT_EQ(history_of("b")->status, "finished");
}

}  // namespace
}  // namespace nolu::queue::testing
