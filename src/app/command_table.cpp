/*
 * Turns a call from the page into a detached task and its reply. The router checks the name, then
 * the access rule, then looks up the body; a failure at any of these steps is answered at once, on
 * the caller's thread. Otherwise the call's data and a ReplyOnce go into the task, where
 * run_body's result, or the text of what it threw, becomes the answer.
 */
#include "app/command_table.h"

#include <atomic>
#include <memory>

#include "app/command_names.h"
#include "base/runtime.h"
#include "commands/bodies.h"
#include "commands/log_targets.h"
#include "commands/video_player_bodies.h"

namespace nolu::app {
namespace {

std::string not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

// Makes sure a routed call is answered exactly once: a task that ends without answering
// (it was dropped before it ran) answers with a plain text instead of leaving the page waiting.
class ReplyOnce {
 public:
  ReplyOnce(std::string name, host::Reply reply) : name_(std::move(name)), reply_(std::move(reply)) {}
  ~ReplyOnce() {
    if (!answered_.exchange(true)) reply_(err("Command " + name_ + " ended without an answer"));
  }
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;
  void answer(Result<std::string> outcome) {
    // The exchange lets one caller through, so a second answer, or the destructor after an answer,
    // does nothing.
    if (!answered_.exchange(true)) reply_(std::move(outcome));
  }

 private:
  std::string name_;
  host::Reply reply_;
  std::atomic<bool> answered_{false};
};

Result<std::string> run_body(const commands::CommandBody& body, commands::CommandCall& call) {
  try {
    return body(call);
  } catch (...) {
    // Has to be called inside the handler, where current_exception still refers to what the body
    // threw.
    return err(rt::detail::describe_exception(std::current_exception()));
  }
}

}  // namespace

const CommandBodies& wired_bodies() {
  static const CommandBodies bodies = [] {
    CommandBodies all;
    commands::add_media_bodies(all);
    commands::add_history_bodies(all);
    commands::add_updater_guard_bodies(all);
    commands::add_maintenance_bodies(all);
    commands::add_account_bodies(all);
    commands::add_player_bodies(all);
    commands::add_media_task_bodies(all);
    commands::add_thumbnail_bodies(all);
    commands::add_media_job_bodies(all);
    commands::add_video_player_bodies(all);
    commands::add_video_stream_bodies(all);
    commands::add_web_playback_bodies(all);
    return all;
  }();
  return bodies;
}

// Asks about the built-in table, not about a table handed to make_command_router.
bool is_wired(std::string_view name) { return wired_bodies().count(name) > 0; }

host::Router make_command_router(commands::AppServices services, host::CommandAcl acl, const CommandBodies& bodies) {
  // The bodies are copied into the router, so the caller's table need not outlive it.
  return [services = std::move(services), acl = std::move(acl), bodies](host::AppHandlePtr app, host::Invocation call,
                                                                        host::Reply reply) {
    if (!is_known_command(call.name)) return reply(err(not_found(call.name)));
    // An empty acl skips this check.
    if (acl && !acl(call.window_label, call.name)) return reply(err("Command " + call.name + " not allowed by ACL"));
    auto body = bodies.find(call.name);
    // A listed name without a body gets the same text as an unknown one.
    if (body == bodies.end()) return reply(err(not_found(call.name)));
    // Shared because the task's closure holds it: when the closure is destroyed without running,
    // the last reference goes and the destructor replies.
    auto answer = std::make_shared<ReplyOnce>(call.name, std::move(reply));
    auto task = std::make_shared<commands::CommandCall>(
        commands::CommandCall{std::move(app), services, commands::CommandArgs(call.name, std::move(call.payload))});
    rt::spawn_detached([body = body->second, task, answer] { answer->answer(run_body(body, *task)); },
                       commands::kCommandsLogTarget);
  };
}

}  // namespace nolu::app
