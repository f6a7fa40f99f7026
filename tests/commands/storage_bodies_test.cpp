// The history and updater-guard bodies on a database of their own, reached through the
// services the way the command table hands them over.
#include <gtest/gtest.h>

#include "commands/bodies.h"
#include "shell/headless_shell.h"
#include "storage/startup.h"
#include "storage/stores.h"
#include "support/test_env.h"

namespace nolu::commands {
namespace {
using namespace std::chrono_literals;

class StorageBodiesTest : public ::testing::Test {
 protected:
  StorageBodiesTest() {
    add_history_bodies(bodies_);
    add_updater_guard_bodies(bodies_);
  }

  // Opens a fresh database in the test's folder and publishes its stores.
  const storage::Stores& open_storage() {
    auto started = storage::init_storage_at("sqlite://" + (dir_ / "nolu.db").string());
    EXPECT_TRUE(started.ok()) << started.error().fatal_text();
    services_.database->publish(std::move(started->stores));
    stores_ = services_.database->stores().value();
    return *stores_;
  }

  Result<std::string> call(const std::string& name, ipc::Json args = ipc::Json::object()) {
    CommandCall call{shell::HeadlessShell::create(), services_, CommandArgs(name, std::move(args))};
    return bodies_.at(name)(call);
  }

  CommandBodies bodies_;
  AppServices services_{std::make_shared<storage::Database>(50ms)};
  std::shared_ptr<const storage::Stores> stores_;
  nolu::testing::TempDir dir_;
};

TEST_F(StorageBodiesTest, BeforeThePublicationEveryBodyAnswersTheNotReadyText) {
  const ipc::Json args = {{"id", "t1"}};
  ASSERT_EQ(bodies_.size(), 8u);
  for (const auto& [name, body] : bodies_) {
    auto answer = call(name, args);
    ASSERT_FALSE(answer.ok()) << name << " answered " << *answer;
    EXPECT_EQ(answer.error(), "database pool is not ready after 50 ms") << name;
  }
}

TEST_F(StorageBodiesTest, HistoryBodiesAnswerThePagesRecordsFieldByField) {
  const auto& stores = open_storage();
  storage::TaskHistoryRecord row{.id = "t1",
                                 .task_type = "convert-to-audio",
                                 .media_type = "audio",
                                 .status = "finished",
                                 .input_path = "/in/a.mp4",
                                 .output_path = "/out/a.mp3",
                                 .output_size = 1234,
                                 .output_duration = "3.5",
                                 .duration = 99,
                                 .title = "Song",
                                 .thumbnail = "/th.jpg",
                                 .created_at = 100,
                                 .finished_at = 200,
                                 .error_message = "note",
                                 .task_data = "{}",
                                 .effective_params = "{\"x\":1}"};
  ASSERT_TRUE(stores.task_history.save_task_history(row).ok());
  const std::string item =
      R"({"id":"t1","task_type":"convert-to-audio","media_type":"audio","status":"finished",)"
      R"("input_path":"/in/a.mp4","output_path":"/out/a.mp3","output_size":1234,"output_duration":"3.5",)"
      R"("title":"Song","thumbnail":"/th.jpg","created_at":100,"finished_at":200,"error_message":"note")";

  auto history = call("get_task_history");
  ASSERT_TRUE(history.ok()) << history.error();
  EXPECT_EQ(*history, "[" + item + "}]");
  auto files = call("get_my_files", {{"mediaType", "audio"}});
  ASSERT_TRUE(files.ok()) << files.error();
  EXPECT_EQ(*files, "[" + item + R"(,"is_favorite":false}])");

  EXPECT_EQ(call("clear_task_history", {{"taskType", "watermark"}}).value(), "null");
  EXPECT_EQ(call("get_task_history").value(), "[" + item + "}]");
  EXPECT_EQ(call("delete_task_history", {{"id", "t1"}}).value(), "null");
  EXPECT_EQ(call("get_task_history").value(), "[]");
}

TEST_F(StorageBodiesTest, GuardBodiesWorkOnTheirOwnDatabase) {
  open_storage();
  EXPECT_EQ(call("updater_guard_report_failure", {{"reason", " timeout "}}).value(),
            R"({"shouldForceUpdate":false,"effectiveFailCount":1,"lastSuccessAtMs":null})");
  EXPECT_EQ(call("updater_guard_get_status").value(),
            R"({"shouldForceUpdate":false,"effectiveFailCount":1,"lastSuccessAtMs":null})");
  EXPECT_EQ(call("updater_guard_reset").value(), "null");
  EXPECT_EQ(call("updater_guard_get_status").value(),
            R"({"shouldForceUpdate":false,"effectiveFailCount":0,"lastSuccessAtMs":null})");
  auto success = call("updater_guard_report_success");
  ASSERT_TRUE(success.ok()) << success.error();
  EXPECT_EQ(success->rfind(R"({"shouldForceUpdate":false,"effectiveFailCount":0,"lastSuccessAtMs":)", 0), 0u)
      << *success;
  auto rows = stores_->pool->fetch_one("SELECT COUNT(*) FROM updater_guard_event");
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->get_i64(std::size_t{0}).value(), 1);
}

}  // namespace
}  // namespace nolu::commands
