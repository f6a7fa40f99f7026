// Page calls waiting for their answer.
//
// The WebKit objects of a call (its WebKitScriptMessageReply) are not thread-safe: they must
// be made, used and released on the GTK thread. A command's answer, though, comes from whatever thread ran the command,
// and the host::Reply carrying it is copied and finally dropped there. So those objects stay
// here, on the owner thread, inside each call's `Answer`; the host::Reply that travels holds
// only the call's number and posts the outcome back to the owner thread.
//
//   PendingReplies replies([core](std::function<void()> task) { core->post(std::move(task)); });
//   host::Reply reply = replies.keep([reply](const Result<std::string>& outcome) { ... }, "cmd");
//
// Threads: keep(), waiting() and clear() on the owner thread only. The host::Reply that keep()
// answers may be called, copied and destroyed on any thread. Every Answer is called and
// released on the owner thread: after one call of its Reply; with the error
// "command <name> gave no answer" when the last copy of its Reply is dropped unanswered; or,
// never called, by clear() (the page is gone).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/result.h"
#include "host/command_router.h"

namespace nolu::shell::gtk {

class PendingReplies {
 public:
  // Gives a call's outcome to the page.
  using Answer = std::function<void(const Result<std::string>& outcome)>;
  // Runs a task on the owner thread, tasks in the order posted; may be called from any
  // thread, and may drop the task once the owner thread no longer runs them.
  using Post = std::function<void(std::function<void()> task)>;

  explicit PendingReplies(Post post);
  ~PendingReplies();
  PendingReplies(const PendingReplies&) = delete;
  PendingReplies& operator=(const PendingReplies&) = delete;

  // Keeps `answer` until the call is answered; `command` names it in the log.
  host::Reply keep(Answer answer, std::string command);

  // Calls waiting for their answer.
  std::size_t waiting() const;

  // Releases every waiting Answer without calling it.
  void clear();

  struct Waiting;  // the calls' answers, owner thread only

 private:
  Post post_;
  std::shared_ptr<Waiting> waiting_;
};

}  // namespace nolu::shell::gtk
