// Running commands without a window: the developer runner and tests call the real
// command table through this, with the headless shell.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <cstdint>

#include "base/result.h"
#include "commands/command.h"

namespace nolu::shell {
class HeadlessShell;
}

namespace nolu::app {

// Receives each event a command sends: its name and its payload as JSON text.
using EventPrinter = std::function<void(std::string_view event, std::string_view payload_json)>;

// Receives each block a command sends over a channel the call named ("__CHANNEL__:<id>").
using BlockPrinter = std::function<void(std::uint32_t channel_id, const std::vector<std::uint8_t>& bytes)>;

// The printers of the headless runs (nolu's own and the developer runner's): one JSON line
// each on standard output, written whole through the process's one line writer
// (base/console.h), so that the queue's debug lines and the log's records other threads print
// meanwhile never land inside one (a reader taking lines would lose that event).
// {"event":NAME,"payload":PAYLOAD}, the payload as the command sent it.
void print_event_line(std::string_view event, std::string_view payload_json);
// {"channel":ID,"bytes":SIZE}: the size only, since a frame's pixels would flood the output.
void print_block_line(std::uint32_t channel_id, const std::vector<std::uint8_t>& bytes);

// Runs command `name` with the JSON object text `args_json` and waits for its answer: the
// command's JSON answer as text, or its error text. Before the first call of the process
// it opens the storage and loads FFmpeg, as start-up does (a storage that does not open is
// fatal, as there); each session has its own player holders.
Result<std::string> invoke_headless(std::string_view name, std::string_view args_json, const EventPrinter& on_event);

// One headless application kept across several commands, as a window keeps its state
// between the page's calls (a player opened by one command is there for the next).
// Commands run one after another; events may arrive from other threads at any time
// until the session is dropped, which stops what the commands left running.
class HeadlessSession {
 public:
  explicit HeadlessSession(EventPrinter on_event, BlockPrinter on_block = {});
  ~HeadlessSession();
  HeadlessSession(const HeadlessSession&) = delete;
  HeadlessSession& operator=(const HeadlessSession&) = delete;

  Result<std::string> invoke(std::string_view name, std::string_view args_json);

 private:
  // The process's services with this session's own players.
  commands::AppServices services_;
  std::shared_ptr<shell::HeadlessShell> app_;
};

// Waits until the direct jobs these runs started have ended, then until the media task
// queue has no dispatcher and no executing task and their history rows are stored (the
// process would otherwise end its tasks with it).
void wait_for_headless_tasks();

// The end of a run that used the headless services: their running jobs stop and are
// waited for within a bound before the process's statics go (app/leaving.h); `status`
// unchanged. Nothing to do when no command prepared them.
int leave_headless(int status);

}  // namespace nolu::app
