// A headless run's readers take its standard output line by line, while the queue's debug
// lines and the log's records are printed there from other threads: every event line must
// stay whole beside them, the last one included.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/headless.h"
#include "base/log.h"
#include "ipc/json.h"
#include "queue/console.h"
#include "support/test_env.h"

namespace nolu::app {
namespace {

// Points file descriptor 1 at `file` for the object's life (what the C and C++ streams
// print goes there), then back.
class StdoutToFile {
 public:
  explicit StdoutToFile(const std::filesystem::path& file) {
    // Text still in the stdio buffer must leave through the old descriptor 1. After the dup2 below
    // it would land in the file instead.
    std::fflush(stdout);
    // Keeps a second descriptor on the original output. The dup2 below replaces descriptor 1, so
    // the destructor could not restore it without this one.
    saved_ = ::dup(1);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 1);
    ::close(fd);
  }
  ~StdoutToFile() {
    // Flushed before switching back, so that buffered text reaches the file and not the restored
    // output.
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
  }
  // A copy would restore and close the same saved descriptor a second time.
  StdoutToFile(const StdoutToFile&) = delete;
  StdoutToFile& operator=(const StdoutToFile&) = delete;

 private:
  int saved_ = -1;
};

// A last line with no newline is returned too, so a cut-off end of the output still gets checked.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(HeadlessOutput, EventLinesStayWholeBesideTheQueueAndLogLinesOfOtherThreads) {
  testing::TempDir dir;
  const auto file = dir / "stdout.txt";
  constexpr int kThreads = 3;
  constexpr int kLines = 1500;
  const std::string payload = R"({"taskId":"a1","progress":{"percent":50.5,"stage":"encoding","speed":"1.0x"}})";
  const std::string debug_text = "MediaTaskRequest { type: ConvertToVideo, input_path: \"/media/clip.mp4\" }";
  const std::string log_text = "video_transcode forcing HEVC codec_tag to hvc1 for container=mp4";
  log::Options stdout_only;
  stdout_only.to_stdout = true;
  ASSERT_TRUE(log::init(stdout_only).ok());
  {
    // Lives only in this block: the threads are joined first, then the destructor flushes and
    // restores descriptor 1, and the file is read after that.
    StdoutToFile redirect(file);
    // Nine threads, three of each kind, are held until all have arrived, so that their writes
    // overlap from the first line.
    std::latch start(3 * kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int i = 0; i < kLines; ++i) print_event_line("media-task-progress", payload);
        // Each event thread's last line carries its number, so a lost final line can be traced to
        // its thread. The number is captured by value because the loop changes t.
        print_event_line("media-task-final", R"({"thread":)" + std::to_string(t) + "}");
      });
      threads.emplace_back([&] {
        start.arrive_and_wait();
        for (int i = 0; i < kLines; ++i) queue::print_line("execute_task: ", debug_text);
      });
      threads.emplace_back([&] {
        start.arrive_and_wait();
        for (int i = 0; i < kLines; ++i) log::info("nolu_lib::test", "{}", log_text);
      });
    }
    for (auto& thread : threads) thread.join();
  }
  log::shutdown();

  int events = 0, debug_lines = 0, log_lines = 0;
  std::set<int> finals;
  std::vector<std::string> broken;
  for (const std::string& line : lines_of(file)) {
    if (line == "execute_task: " + debug_text) {
      ++debug_lines;
    } else if (line.starts_with("[20") && line.ends_with("[nolu_lib::test][INFO] " + log_text) &&
               line.size() == std::string("[2026-12-18][03:00:00]").size() + 23 + log_text.size()) {
      // The length is checked because start and end alone would accept foreign text in the middle:
      // 22 characters of bracketed date and time, 23 for "[nolu_lib::test][INFO] ", then the text.
      ++log_lines;
    } else if (auto json = ipc::parse_json_text(line); json.ok() && json->contains("event")) {
      if ((*json)["event"] == "media-task-final") finals.insert((*json)["payload"]["thread"].get<int>());
      else if ((*json)["payload"] == ipc::Json::parse(payload)) ++events;
    } else if (broken.size() < 5) {
      // Five samples are enough for the failure message.
      broken.push_back(line);
    }
  }
  EXPECT_TRUE(broken.empty()) << ::testing::PrintToString(broken);
  // 3 threads times 1500 lines gives 4500. An event that parses but has another payload is not
  // listed as broken; it shows up here as a missing count.
  EXPECT_EQ(events, kThreads * kLines);
  EXPECT_EQ(finals, (std::set<int>{0, 1, 2}));
  EXPECT_EQ(debug_lines, kThreads * kLines);
  EXPECT_EQ(log_lines, kThreads * kLines);
}

}  // namespace
}  // namespace nolu::app
