#include "shell/gtk/pending_replies.h"

#include <atomic>

#include "base/log.h"
#include "shell/log_targets.h"

namespace nolu::shell::gtk {

struct PendingReplies::Waiting {
  std::unordered_map<std::uint64_t, Answer> answers;
  std::uint64_t next_id = 1;

  // Owner thread: hands the outcome to the call's answer and releases it.
  void give(std::uint64_t id, const Result<std::string>& outcome) {
    auto it = answers.find(id);
    if (it == answers.end()) return;
    Answer answer = std::move(it->second);
    answers.erase(it);
    answer(outcome);
  }
};

namespace {

// What a host::Reply carries: the call's number, never a WebKit object. Its last copy may
// go on any thread; an unanswered call is then answered from the owner thread.
class Ticket {
 public:
  Ticket(PendingReplies::Post post, std::weak_ptr<PendingReplies::Waiting> waiting, std::uint64_t id,
         std::string command)
      : post_(std::move(post)), waiting_(std::move(waiting)), id_(id), command_(std::move(command)) {}
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;

  ~Ticket() {
    if (answered_.load()) return;
    send(err("command " + command_ + " gave no answer"));
  }

  void answer(Result<std::string> outcome) {
    if (answered_.exchange(true)) {
      log::warn(kBridgeLogTarget, "command {} answered twice; the second answer is dropped", command_);
      return;
    }
    send(std::move(outcome));
  }

 private:
  void send(Result<std::string> outcome) {
    // The weak reference is only locked on the owner thread, where the registry lives.
    post_([waiting = waiting_, id = id_, outcome = std::move(outcome)] {
      if (auto live = waiting.lock()) live->give(id, outcome);
    });
  }

  PendingReplies::Post post_;
  std::weak_ptr<PendingReplies::Waiting> waiting_;
  std::uint64_t id_;
  std::string command_;
  std::atomic<bool> answered_{false};
};

}  // namespace

PendingReplies::PendingReplies(Post post) : post_(std::move(post)), waiting_(std::make_shared<Waiting>()) {}

PendingReplies::~PendingReplies() = default;

host::Reply PendingReplies::keep(Answer answer, std::string command) {
  const std::uint64_t id = waiting_->next_id++;
  waiting_->answers.emplace(id, std::move(answer));
  auto ticket = std::make_shared<Ticket>(post_, waiting_, id, std::move(command));
  return [ticket](Result<std::string> outcome) { ticket->answer(std::move(outcome)); };
}

std::size_t PendingReplies::waiting() const { return waiting_->answers.size(); }

void PendingReplies::clear() {
  auto answers = std::move(waiting_->answers);
  waiting_->answers.clear();
}

}  // namespace nolu::shell::gtk
