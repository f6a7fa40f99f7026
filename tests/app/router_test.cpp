// The command table: routing by exact name, the ACL, unbuilt bodies and answering once.
#include <atomic>
#include <future>
#include <latch>
#include <thread>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/command_names.h"
#include "app/command_table.h"
#include "shell/headless_shell.h"

namespace nolu::app {
namespace {
using namespace std::chrono_literals;
using commands::CommandCall;
using commands::null_answer;

// Routes one call and waits for its answer, counting how often the reply is called.
struct Routed {
  Result<std::string> answer = err("no answer");
  int replies = 0;
};

// Each call comes from window "main", which is the window name an ACL function gets to see.
Routed route(const host::Router& router, std::string name, ipc::Json args = ipc::Json::object()) {
  auto app = shell::HeadlessShell::create();
  // The counter and the promise are shared with the reply function because a late second reply
  // could run after this function has returned and its locals are gone.
  auto count = std::make_shared<std::atomic<int>>(0);
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto future = promise->get_future();
  router(app, host::Invocation{std::move(name), std::move(args), "main"}, [count, promise](Result<std::string> r) {
    // fetch_add returns the count before the call, so only the first reply sets the promise.
    // Setting it twice would throw inside the router's thread and hide the extra reply from the
    // count.
    if (count->fetch_add(1) == 0) promise->set_value(std::move(r));
  });
  EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
  Routed out{future.get(), 0};
  std::this_thread::sleep_for(20ms);  // a second reply would arrive here
  // Read after the pause and not together with the answer, so that a second reply is counted.
  out.replies = count->load();
  return out;
}

// The bodies of these tests use nothing of the services.
commands::AppServices no_services() { return {}; }

// One body for each kind of outcome: an error, a ready answer, an exception and an answer that
// depends on an argument. media_task_submit has no entry, and KnownNameWithoutBodyIsNotFound
// relies on that.
CommandBodies test_bodies() {
  CommandBodies bodies;
  bodies["audio_player_play"] = [](CommandCall&) -> Result<std::string> { return err("[PLAYER] no player is open"); };
  // Answers are JSON text, so the quotes are part of the string.
  bodies["get_device_id"] = [](CommandCall&) -> Result<std::string> { return std::string("\"abc\""); };
  bodies["run_self_check"] = [](CommandCall&) -> Result<std::string> { throw std::runtime_error("disk gone"); };
  bodies["get_task_history"] = [](CommandCall& call) -> Result<std::string> {
    // A limit of the wrong type returns from here with the argument error. A missing or null one
    // gives an empty optional, and the body then answers null.
    NOLU_ASSIGN_OR_RETURN(auto limit, call.args.optional<std::uint32_t>("limit"));
    return limit ? std::to_string(*limit) : null_answer();
  };
  return bodies;
}

TEST(CommandNames, FiftyThreeDistinctNames) {
  // A name listed twice in the table counts once in the set.
  std::set<std::string_view> names;
  for (const auto& c : kCommandNames) names.insert(c.name);
  EXPECT_EQ(names.size(), 53u);
  EXPECT_TRUE(is_known_command("media_task_submit"));
  // The match is exact: other case, a trailing space and a mere prefix of a name are each refused.
  EXPECT_FALSE(is_known_command("Media_task_submit"));
  EXPECT_FALSE(is_known_command("media_task_submit "));
  EXPECT_FALSE(is_known_command("media_task"));
}

// The commands with a body in this program, exactly: every other name of the 53 answers
// "Command NAME not found" until its body is built (and joins this list).
const std::set<std::string_view> kWiredCommands = {
    "check_hardware_acceleration",
    "get_audio_file_info",
    "get_detailed_media_info",
    "get_task_history",
    "get_my_files",
    "delete_task_history",
    "clear_task_history",
    "updater_guard_get_status",
    "updater_guard_report_failure",
    "updater_guard_report_success",
    "updater_guard_reset",
    "report_client_log",
    "run_self_check",
    "get_device_id",
    "export_logs_archive",
    "auth_exchange_code",
    "audio_player_open",
    "audio_player_play",
    "audio_player_pause",
    "audio_player_seek",
    "audio_player_stop",
    "audio_player_set_volume",
    "audio_player_get_position",
    "audio_player_get_duration",
    "media_task_submit",
    "get_media_info",
    // Video playback.
    "video_player_open",
    "video_player_play",
    "video_player_pause",
    "video_player_seek",
    "video_player_set_volume",
    "video_player_get_position",
    "video_player_get_duration",
    "video_player_get_size",
    "video_player_close",
    "video_mse_stream_open",
    "video_mse_stream_close",
    "prepare_video_for_web_playback",
    // Thumbnails.
    "generate_media_thumbnail",
    // Media and task commands.
    "media_task_has_running_by_type",
    "media_task_clear_by_type",
    "media_task_clear_by_type_with_stop",
    "media_task_cancel_task",
    "compress_video_file",
    "compress_audio_file",
    "compress_image_file",
    "convert_audio_file",
    "get_detailed_image_info",
    "get_detailed_media_info_batch",
    "probe_media_info",
    "probe_media_info_batch",
    "probe_media_card_batch",
    "write_media_metadata",
};

TEST(CommandNames, WiredCommandsAreExactlyTheBuiltBodies) {
  std::set<std::string_view> wired;
  for (const auto& [name, body] : wired_bodies()) {
    // Catches a body registered under a name that the command table does not have.
    EXPECT_TRUE(is_known_command(name)) << name;
    wired.insert(name);
  }
  // Set equality works both ways: a new body missing from the list fails, and so does a listed
  // name without a body.
  EXPECT_EQ(wired, kWiredCommands);
  // Walks all the known names, so is_wired is also checked for answering false where no body is
  // listed.
  for (const auto& c : kCommandNames) EXPECT_EQ(is_wired(c.name), kWiredCommands.count(c.name) == 1) << c.name;
}

// The ACL here refuses everything, yet the answer is "not found" and not "not allowed": the name
// is looked up before the ACL is asked.
TEST(Router, UnknownNamesAreNotFoundWhateverTheAcl) {
  auto router = make_command_router(
      no_services(), [](std::string_view, std::string_view) { return false; }, test_bodies());
  for (std::string name : {"no_such_command", "Get_device_id", "get_device_id ", "GET_DEVICE_ID"}) {
    auto routed = route(router, name);
    ASSERT_FALSE(routed.answer.ok());
    EXPECT_EQ(routed.answer.error(), "Command " + name + " not found");
  }
}

TEST(Router, AclIsCheckedForKnownNames) {
  std::vector<std::string> asked;
  auto router = make_command_router(
      no_services(),
      [&](std::string_view window, std::string_view command) {
        // Notes each question as window/command, so the test can check both what was asked and how
        // often.
        asked.push_back(std::string(window) + "/" + std::string(command));
        return command != "get_device_id";
      },
      test_bodies());
  auto refused = route(router, "get_device_id");
  ASSERT_FALSE(refused.answer.ok());
  EXPECT_EQ(refused.answer.error(), "Command get_device_id not allowed by ACL");
  // Exactly one entry: the ACL is asked once for a call, with the calling window first.
  EXPECT_EQ(asked, std::vector<std::string>{"main/get_device_id"});
}

TEST(Router, KnownNameWithoutBodyIsNotFound) {
  // The name is in the command table but test_bodies has no body for it. The answer has the same
  // form as for an unknown name.
  auto routed = route(make_command_router(no_services(), {}, test_bodies()), "media_task_submit");
  ASSERT_FALSE(routed.answer.ok());
  EXPECT_EQ(routed.answer.error(), "Command media_task_submit not found");
}

TEST(Router, BodyAnswersPassUnchangedAndOnce) {
  // With an empty ACL function the calls go through to their bodies.
  auto router = make_command_router(no_services(), {}, test_bodies());
  auto ok = route(router, "get_device_id");
  ASSERT_TRUE(ok.answer.ok());
  // The quotes are still there, so the router did not encode the body's JSON text a second time.
  EXPECT_EQ(*ok.answer, "\"abc\"");
  EXPECT_EQ(ok.replies, 1);

  auto failed = route(router, "audio_player_play");
  ASSERT_FALSE(failed.answer.ok());
  EXPECT_EQ(failed.answer.error(), "[PLAYER] no player is open");
  EXPECT_EQ(failed.replies, 1);
}

TEST(Router, ThrowingBodyStillAnswersOnce) {
  auto routed = route(make_command_router(no_services(), {}, test_bodies()), "run_self_check");
  ASSERT_FALSE(routed.answer.ok());
  // Only the exception's own text is looked for; the wording around it is left open.
  EXPECT_NE(routed.answer.error().find("disk gone"), std::string::npos);
  EXPECT_EQ(routed.replies, 1);
}

TEST(Router, ArgumentErrorsAnswerBeforeTheBody) {
  auto router = make_command_router(no_services(), {}, test_bodies());
  // A string where the body reads a 32-bit unsigned number.
  auto bad = route(router, "get_task_history", ipc::Json{{"limit", "ten"}});
  ASSERT_FALSE(bad.answer.ok());
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // reason after the colon open.
  EXPECT_EQ(bad.answer.error().rfind("invalid args `limit` for command `get_task_history`: ", 0), 0u)
      << bad.answer.error();
  // An explicit null counts as no limit and is not a type error.
  auto absent = route(router, "get_task_history", ipc::Json{{"limit", nullptr}});
  ASSERT_TRUE(absent.answer.ok()) << absent.answer.error();
  EXPECT_EQ(*absent.answer, "null");
}

TEST(Router, BodiesRunConcurrently) {
  // Two calls whose bodies wait for each other can only finish if they run at once.
  auto both = std::make_shared<std::latch>(2);
  CommandBodies bodies;
  bodies["get_device_id"] = [both](CommandCall&) -> Result<std::string> {
    // If bodies ran one after another, the first would wait here for a second arrival that could
    // not come.
    both->arrive_and_wait();
    return std::string("1");
  };
  auto router = make_command_router(no_services(), {}, bodies);
  // route blocks until its answer is there, so one of the two calls needs a thread of its own.
  auto first = std::async(std::launch::async, [&] { return route(router, "get_device_id"); });
  auto second = route(router, "get_device_id");
  EXPECT_TRUE(second.answer.ok());
  EXPECT_TRUE(first.get().answer.ok());
}

}  // namespace
}  // namespace nolu::app
