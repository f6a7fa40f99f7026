// What a command body is: a function of one call that answers the JSON text of its result
// or its error text. The command table (app/command_table.h) routes each call to its body
// and answers the page with the outcome.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/result.h"
#include "commands/background_tasks.h"
#include "commands/command_args.h"
#include "commands/player_holders.h"
#include "host/app_handle.h"

namespace nolu::storage {
class Database;
}
namespace nolu::queue {
class MediaTaskQueue;
}
namespace nolu::imaging {
class ThumbnailService;
class MemoryBudget;
}  // namespace nolu::imaging

namespace nolu::commands {

// What start-up builds once and hands to every body, beside its call. Copies share the
// services. Later subsystems (the queue) are built from these and join them here.
struct AppServices {
  // The storage's stores, published by the setup step (storage/stores.h). A body fetches
  // them for each operation; before the publication that waits, up to its time-out.
  std::shared_ptr<storage::Database> database;
  // The media task queue on that database (queue/media_task_queue.h).
  std::shared_ptr<queue::MediaTaskQueue> queue;
  // The process's thumbnail cache and renderer (imaging/thumbnail.h).
  std::shared_ptr<imaging::ThumbnailService> thumbnails;
  // The process's one picture memory budget (imaging/memory_budget.h), shared with the
  // thumbnails and the queue's jobs; it lives as long as the process. The bodies that read
  // files hand their roads asks on it (imaging::probe_picture_memory and the like); null
  // counts nothing (tests that do not look at memory).
  imaging::MemoryBudget* memory = nullptr;
  // What bodies leave running after their answer (the direct media jobs).
  std::shared_ptr<BackgroundTasks> background = std::make_shared<BackgroundTasks>();
  // The players of the application these services serve (one set per window or headless
  // session); start-up makes them empty.
  PlayerHolders players{};
};

struct CommandCall {
  host::AppHandlePtr app;
  AppServices services;
  CommandArgs args;
  const std::string& name() const { return args.command(); }
};

// A body answers the JSON text of its result, or its error text.
using CommandBody = std::function<Result<std::string>(CommandCall& call)>;
using CommandBodies = std::map<std::string, CommandBody, std::less<>>;

// The JSON text of a body that answers nothing.
inline std::string null_answer() { return "null"; }

}  // namespace nolu::commands
