// The history and updater-guard bodies on a database of their own, reached through the
// services the way the command table hands them over.
#include <filesystem>
#include <fstream>
#include <tuple>

#include <gtest/gtest.h>

#include "commands/bodies.h"
#include "shell/headless_shell.h"
#include "storage/startup.h"
#include "storage/stores.h"
#include "support/test_env.h"

namespace nolu::commands {
namespace {
using namespace std::chrono_literals;

// Runs the history and updater-guard bodies against a real SQLite file in a folder of the test's
// own. The constructor fills the body map; open_storage() creates the database, publishes its
// stores through the Database in services_ and returns them, so that a test can seed rows without
// going through a command. call() and call_on() then look a body up by name, hand it JSON
// arguments, an app handle and the shared services, and return its answer as JSON text or an
// error. A test that expects answers has to call open_storage() first, because the bodies find
// their stores only through that publication.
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
    // Taken back from the Database because the stores in `started` were just moved away. The
    // shared pointer member keeps them alive for the returned reference and for tests that query
    // the pool directly.
    stores_ = services_.database->stores().value();
    return *stores_;
  }

  // Uses a new shell for each call, so nothing a command leaves on its app handle is seen by the
  // next call. A test that inspects the handle afterwards uses call_on() with a shell it holds.
  Result<std::string> call(const std::string& name, ipc::Json args = ipc::Json::object()) {
    return call_on(shell::HeadlessShell::create(), name, std::move(args));
  }
  // The lookup uses at(), so a misspelt or unregistered name throws and fails the test instead of
  // adding an empty body to the map.
  Result<std::string> call_on(host::AppHandlePtr app, const std::string& name, ipc::Json args = ipc::Json::object()) {
    CommandCall call{std::move(app), services_, CommandArgs(name, std::move(args))};
    return bodies_.at(name)(call);
  }

  CommandBodies bodies_;
  // The 50 ms is how long a body waits for the publication, and the number appears in the
  // not-ready text below. The two null services stay null because these bodies are run here
  // without them.
  AppServices services_{std::make_shared<storage::Database>(50ms), nullptr, nullptr};
  std::shared_ptr<const storage::Stores> stores_;
  nolu::testing::TempDir dir_;
};

TEST_F(StorageBodiesTest, BeforeThePublicationEveryBodyAnswersTheNotReadyText) {
  // The id is there for delete_task_history, so that a missing-argument error cannot take the
  // place of the not-ready text. The other bodies receive it as an extra key and must not fail on
  // it.
  const ipc::Json args = {{"id", "t1"}};
  // Guards the loop against running over an empty or partly filled map. Adding or removing a
  // history or guard body means changing this number.
  ASSERT_EQ(bodies_.size(), 8u);
  for (const auto& [name, body] : bodies_) {
    auto answer = call(name, args);
    ASSERT_FALSE(answer.ok()) << name << " answered " << *answer;
    EXPECT_EQ(answer.error(), "database pool is not ready after 50 ms") << name;
  }
}

TEST_F(StorageBodiesTest, HistoryBodiesAnswerThePagesRecordsFieldByField) {
  const auto& stores = open_storage();
  // The values differ from field to field so that a mix-up shows in the text. duration, task_data
  // and effective_params are saved too, but the expected answers leave them out: 99 must not turn
  // up where output_duration is "3.5".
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
  // Left without its closing brace so that one text serves both listings: get_task_history closes
  // it at once, while get_my_files adds is_favorite first. The comparison is on exact text, so key
  // order counts.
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

  // No row has the type watermark, so clearing it still answers null and the audio row must
  // survive, as the next listing checks.
  EXPECT_EQ(call("clear_task_history", {{"taskType", "watermark"}}).value(), "null");
  EXPECT_EQ(call("get_task_history").value(), "[" + item + "}]");
  EXPECT_EQ(call("delete_task_history", {{"id", "t1"}}).value(), "null");
  EXPECT_EQ(call("get_task_history").value(), "[]");
}

TEST_F(StorageBodiesTest, GuardBodiesWorkOnTheirOwnDatabase) {
  open_storage();
  EXPECT_EQ(call("updater_guard_report_failure", {{"reason", " timeout "}}).value(),
            R"({"shouldForceUpdate":false,"effectiveFailCount":1,"lastSuccessAtMs":null})");
  // Asking for the status must not count as another failure: the answer is the same as the one the
  // report gave.
  EXPECT_EQ(call("updater_guard_get_status").value(),
            R"({"shouldForceUpdate":false,"effectiveFailCount":1,"lastSuccessAtMs":null})");
  // A reset answers null rather than the new status, so the zeroed count has to be read with a
  // separate call.
  EXPECT_EQ(call("updater_guard_reset").value(), "null");
  EXPECT_EQ(call("updater_guard_get_status").value(),
            R"({"shouldForceUpdate":false,"effectiveFailCount":0,"lastSuccessAtMs":null})");
  auto success = call("updater_guard_report_success");
  ASSERT_TRUE(success.ok()) << success.error();
  // The success time comes from the clock, so only the text before it is compared. rfind with
  // position 0 tests for a prefix.
  EXPECT_EQ(success->rfind(R"({"shouldForceUpdate":false,"effectiveFailCount":0,"lastSuccessAtMs":)", 0), 0u)
      << *success;
  // Reads the table itself because the answers cannot show leftover rows: after one failure, a
  // reset and a success exactly one event row may remain.
  auto rows = stores_->pool->fetch_one("SELECT COUNT(*) FROM updater_guard_event");
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->get_i64(std::size_t{0}).value(), 1);
}

TEST_F(StorageBodiesTest, HistoryFilterAndDirectionComeFromTheArguments) {
  const auto& stores = open_storage();
  // Saved neither oldest first nor newest first, so insertion order cannot pass for a sorted
  // answer. By time the rows run d1 (100), v1 (200), v2 (300), and newest first is v2 v1 d1.
  const std::tuple<const char*, const char*, std::int64_t> rows[] = {
      {"v2", "convert-to-video", 300}, {"d1", "convert-denoise", 100}, {"v1", "convert-to-video", 200}};
  for (const auto& [id, type, at] : rows) {
    storage::TaskHistoryRecord row{.id = id,
                                   .task_type = type,
                                   .media_type = "video",
                                   .status = "finished",
                                   .input_path = "/in",
                                   .output_path = {},
                                   .output_size = {},
                                   .output_duration = {},
                                   .duration = {},
                                   .title = {},
                                   .thumbnail = {},
                                   .created_at = at,
                                   .finished_at = at,
                                   .error_message = {},
                                   .task_data = "{}",
                                   .effective_params = {}};
    ASSERT_TRUE(stores.task_history.save_task_history(row).ok());
  }
  // Reduces a listing to its ids, each followed by a space, so that one string comparison checks
  // both the selection and the order.
  auto ids = [&](ipc::Json args) {
    auto answer = call("get_task_history", std::move(args));
    EXPECT_TRUE(answer.ok()) << answer.error();
    std::string out;
    // A failed EXPECT does not stop the lambda, so it returns here before reading an answer that
    // is not there. ASSERT cannot be used because it returns void.
    if (!answer.ok()) return out;
    const ipc::Json items = ipc::parse_json_text(*answer).value();
    for (const auto& item : items) out += item["id"].get<std::string>() + " ";
    return out;
  };
  // The direction is trimmed and read without regard to case, so " ASC " gives oldest first. The
  // type filter drops d1.
  EXPECT_EQ(ids({{"taskType", "convert-to-video"}, {"sortOrder", " ASC "}}), "v1 v2 ");
  // No row has exactly the type "convert", yet it selects both the convert-to-video rows and the
  // convert-denoise row, newest first by default.
  EXPECT_EQ(ids({{"taskType", "convert"}}), "v2 v1 d1 ");
  // Unlike the direction, the type is not trimmed: the leading space makes it match nothing, which
  // is an empty list and not an error.
  EXPECT_EQ(ids({{"taskType", " convert"}}), "");
  // Skips one row of the newest-first order v2 v1 d1 and takes one, which leaves v1.
  EXPECT_EQ(ids({{"limit", 1}, {"offset", 1}}), "v1 ");
  // 4294967295 is the largest unsigned 32-bit value and is still accepted as a limit. "ascending"
  // is not a known direction and falls back to newest first instead of failing.
  EXPECT_EQ(ids({{"limit", 4294967295u}, {"sortOrder", "ascending"}}), "v2 v1 d1 ");
  // A limit must be a whole number that fits in unsigned 32 bits: a negative, a fraction, one past
  // the maximum and a number in quotes are each refused. Only the start of the message is
  // compared, since the rest depends on the value.
  for (ipc::Json bad : {ipc::Json(-1), ipc::Json(1.5), ipc::Json(4294967296u), ipc::Json("1")}) {
    auto refused = call("get_task_history", {{"limit", bad}});
    ASSERT_FALSE(refused.ok()) << bad.dump();
    EXPECT_EQ(refused.error().rfind("invalid args `limit` for command `get_task_history`: ", 0), 0u);
  }
}

TEST_F(StorageBodiesTest, TheTwentiethFailureForcesAnUpdate) {
  open_storage();
  // Failures 1 to 19 raise the count without forcing an update, so the threshold is met exactly at
  // the twentieth report below.
  for (int i = 1; i < 20; ++i)
    EXPECT_EQ(call("updater_guard_report_failure").value(), R"({"shouldForceUpdate":false,"effectiveFailCount":)" +
                                                                std::to_string(i) + R"(,"lastSuccessAtMs":null})");
  // A null reason is accepted just as a missing one is, and the report still counts.
  EXPECT_EQ(call("updater_guard_report_failure", {{"reason", nullptr}}).value(),
            R"({"shouldForceUpdate":true,"effectiveFailCount":20,"lastSuccessAtMs":null})");
  // A reason that is not a string fails while the arguments are read, before anything is recorded,
  // so the count stays at 20 and does not become 21.
  auto refused = call("updater_guard_report_failure", {{"reason", 5}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(call("updater_guard_get_status").value(),
            R"({"shouldForceUpdate":true,"effectiveFailCount":20,"lastSuccessAtMs":null})");
}

// A listing is what a restarted page previews from, so the outputs it names become loadable:
// only those still present as regular files, each alone (not its folder or neighbours).
TEST_F(StorageBodiesTest, ListingsGrantTheListedOutputFilesThatStillExist) {
  const auto& stores = open_storage();
  // A folder with a media file's name, so that only a check of the file type, not of the
  // extension, can keep it out.
  std::filesystem::create_directories(dir_ / "out" / "folder.mp4");
  // neighbour.mp4 exists but no row names it, which shows whether a grant spreads from a listed
  // file to its folder. deleted.mp4 is named by a row but never created.
  for (const char* name : {"clip.mp4", "still.png", "neighbour.mp4"}) std::ofstream(dir_ / "out" / name) << "x";
  const std::pair<const char*, std::string> rows[] = {{"kept", (dir_ / "out" / "clip.mp4").string()},
                                                      {"image", (dir_ / "out" / "still.png").string()},
                                                      {"gone", (dir_ / "out" / "deleted.mp4").string()},
                                                      {"dir", (dir_ / "out" / "folder.mp4").string()}};
  for (const auto& [id, output] : rows) {
    storage::TaskHistoryRecord row{.id = id,
                                   .task_type = "convert-to-video",
                                   .media_type = "video",
                                   .status = "finished",
                                   .input_path = "/in",
                                   .output_path = output,
                                   .output_size = {},
                                   .output_duration = {},
                                   .duration = {},
                                   .title = {},
                                   .thumbnail = {},
                                   .created_at = 1,
                                   .finished_at = 1,
                                   .error_message = {},
                                   .task_data = "{}",
                                   .effective_params = {}};
    ASSERT_TRUE(stores.task_history.save_task_history(row).ok());
  }
  for (const char* command : {"get_my_files", "get_task_history"}) {
    // Each command gets its own shell, otherwise the grants made by the first listing would let
    // the second one pass without granting anything.
    auto app = shell::HeadlessShell::create();
    ASSERT_TRUE(call_on(app, command).ok()) << command;
    const auto& scope = app->asset_scope();
    EXPECT_TRUE(scope.allows(dir_ / "out" / "clip.mp4")) << command;
    EXPECT_TRUE(scope.allows(dir_ / "out" / "still.png")) << command;
    EXPECT_FALSE(scope.allows(dir_ / "out" / "neighbour.mp4")) << command;
    EXPECT_FALSE(scope.allows(dir_ / "out" / "deleted.mp4")) << command;
    EXPECT_FALSE(scope.allows(dir_ / "out" / "folder.mp4")) << command;
    // Granting the folder itself could open whatever lies beneath it, so a path inside is checked
    // as well.
    EXPECT_FALSE(scope.allows(dir_ / "out" / "folder.mp4" / "inside.mp4")) << command;
    EXPECT_FALSE(scope.allows(dir_ / "out")) << command;
  }
}

// Only a finished task's output was written by us: a failed or cancelled row may name any
// file, and a finished output later replaced by a link grants neither the link nor its target.
TEST_F(StorageBodiesTest, ListingsGrantOnlyFinishedOutputsAndNoLinks) {
  const auto& stores = open_storage();
  std::filesystem::create_directories(dir_ / "out");
  std::filesystem::create_directories(dir_ / "private");
  // All four exist as regular files, so for the first three only the status of their row can be
  // the reason for a refusal.
  for (const char* name : {"failed.mp4", "cancelled.mp4", "running.mp4", "done.mp4"})
    std::ofstream(dir_ / "out" / name) << "x";
  std::ofstream(dir_ / "private" / "secret.txt") << "secret";
  // The row for this link is marked finished and its target exists, so neither the status nor a
  // missing file explains the refusal: the link itself does.
  std::filesystem::create_symlink(dir_ / "private" / "secret.txt", dir_ / "out" / "swapped.mp4");
  const std::pair<const char*, const char*> rows[] = {{"error", "failed.mp4"},
                                                      {"cancelled", "cancelled.mp4"},
                                                      {"processing", "running.mp4"},
                                                      {"finished", "done.mp4"},
                                                      {"finished", "swapped.mp4"}};
  int n = 0;
  for (const auto& [status, name] : rows) {
    // Ids are numbered r0 to r4 because the status "finished" occurs twice and could not serve as
    // a distinct id.
    storage::TaskHistoryRecord row{.id = "r" + std::to_string(n++),
                                   .task_type = "convert-to-video",
                                   .media_type = "video",
                                   .status = status,
                                   .input_path = "/in",
                                   .output_path = (dir_ / "out" / name).string(),
                                   .output_size = {},
                                   .output_duration = {},
                                   .duration = {},
                                   .title = {},
                                   .thumbnail = {},
                                   .created_at = 1,
                                   .finished_at = 1,
                                   .error_message = {},
                                   .task_data = "{}",
                                   .effective_params = {}};
    ASSERT_TRUE(stores.task_history.save_task_history(row).ok());
  }
  for (const char* command : {"get_my_files", "get_task_history"}) {
    auto app = shell::HeadlessShell::create();
    ASSERT_TRUE(call_on(app, command).ok()) << command;
    const auto& scope = app->asset_scope();
    EXPECT_TRUE(scope.allows(dir_ / "out" / "done.mp4")) << command;
    for (const char* name : {"failed.mp4", "cancelled.mp4", "running.mp4", "swapped.mp4"})
      EXPECT_FALSE(scope.allows(dir_ / "out" / name)) << command << " " << name;
    EXPECT_FALSE(scope.allows(dir_ / "private" / "secret.txt")) << command;
  }
}

}  // namespace
}  // namespace nolu::commands
