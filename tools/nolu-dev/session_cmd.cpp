// nolu-dev session [FILE]: runs several commands of the real command table in one
// headless application, as the page does in one window. Reads one step per line from
// FILE, or from standard input:
//   NAME 'JSON'     (or NAME JSON; JSON defaults to {}) runs a command and prints its
//                   answer line as `invoke` does;
//   sleep MS        waits, printing the events that arrive meanwhile;
//   wait_tasks      waits until the queued and direct tasks have ended;
//   usage           prints the process's resident memory and CPU time so far, as
//                   {"usage":{"rss_kib":N,"user_seconds":U,"system_seconds":S}};
//   # …             a comment.
// Events print as JSON lines whenever they arrive; a block sent over a channel the
// arguments named ("__CHANNEL__:<id>") prints as {"channel":ID,"bytes":SIZE}. Every line
// is written whole (app::print_event_line), also beside the lines other threads print
// meanwhile (the queue's, the log's), so a reader may take the output line by line. Ends at
// the end of input; a failing command does not stop the session, the exit code is then 1.
#include <sys/resource.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include "app/headless.h"
#include "arguments.h"
#include "base/console.h"
#include "base/text.h"
#include "dev_command.h"

namespace nolu::dev {
namespace {

struct Step {
  std::string name;
  std::string payload;
};

// "NAME rest": the rest, without one pair of enclosing single quotes, is the JSON text.
Step parse_step(std::string_view line) {
  line = text::trim(line);
  const std::size_t blank = line.find_first_of(" \t");
  Step step{std::string(line.substr(0, blank)), "{}"};
  if (blank == std::string_view::npos) return step;
  std::string_view rest = text::trim(line.substr(blank));
  if (rest.size() >= 2 && rest.front() == '\'' && rest.back() == '\'') rest = rest.substr(1, rest.size() - 2);
  if (!rest.empty()) step.payload = std::string(rest);
  return step;
}

bool sleep_for(const std::string& ms_text) {
  int ms = 0;
  auto [end, ec] = std::from_chars(ms_text.data(), ms_text.data() + ms_text.size(), ms);
  if (ec != std::errc() || end != ms_text.data() + ms_text.size() || ms < 0) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return true;
}

int run_steps(std::istream& steps);

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

std::string usage_line() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return std::to_string(t.tv_sec + t.tv_usec / 1e6); };
  return "{\"usage\":{\"rss_kib\":" + std::to_string(resident_kib()) + ",\"user_seconds\":" + seconds(usage.ru_utime) +
         ",\"system_seconds\":" + seconds(usage.ru_stime) + "}}";
}

int run_session(const std::vector<std::string>& args) {
  if (args.size() > 1) {
    std::cerr << "usage: nolu-dev session [FILE]   (steps from FILE or standard input)\n";
    return 2;
  }
  if (args.empty()) return run_steps(std::cin);
  std::ifstream file(args[0]);
  if (!file) {
    std::cerr << "nolu-dev session: cannot read " << args[0] << "\n";
    return 2;
  }
  return run_steps(file);
}

int run_steps(std::istream& steps) {
  // Every line goes through the process's one line writer, as the events do: a queued job
  // still running when the input ends sends its last events while the program leaves, and
  // the queue prints its debug lines from the tasks' threads meanwhile.
  const auto print = [](const std::string& line) { console::write_line(line); };
  app::HeadlessSession session(app::print_event_line, app::print_block_line);
  int status = 0;
  for (std::string line; std::getline(steps, line);) {
    const std::string_view trimmed = text::trim(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    Step step = parse_step(trimmed);
    if (step.name == "sleep") {
      if (!sleep_for(step.payload)) print(error_line("sleep takes whole milliseconds: " + step.payload));
      continue;
    }
    if (step.name == "wait_tasks") {
      app::wait_for_headless_tasks();
      continue;
    }
    if (step.name == "usage") {
      print(usage_line());
      continue;
    }
    auto answer = session.invoke(step.name, step.payload);
    if (!answer.ok()) {
      print(error_line(answer.error()));
      status = 1;
      continue;
    }
    print("{\"answer\":" + *answer + "}");
  }
  return status;
}

}  // namespace

std::vector<DevCommand> session_commands() {
  return {{"session",
           "session [FILE]   run one command per line of FILE or standard input (NAME 'JSON', or sleep MS) in one "
           "application",
           run_session}};
}

}  // namespace nolu::dev
