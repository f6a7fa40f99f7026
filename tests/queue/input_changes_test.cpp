// An input rewritten in place while its task reads it (a sync client or a download manager
// at work): the task fails with the cause and leaves no file, whichever job reads it. An
// input deleted, or replaced by renaming another file over its name, stays the file that
// was opened, and the task completes.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "job/output_reservation.h"
#include "queue_fixture.h"
#include "real_jobs_inside.h"

namespace nolu::queue::testing {
namespace {

namespace fs = std::filesystem;

fs::path clip() {
  return nolu::testing::media_fixture(
      "changing_clip.mkv",
      {"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=10:duration=4", "-f", "lavfi", "-i",
       "sine=frequency=440:duration=4", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}
fs::path sound() { return nolu::testing::sine_wav(44100, 2, 4.0); }
fs::path picture() {
  return nolu::testing::media_fixture("changing_picture.png",
                                      {"-f", "lavfi", "-i", "testsrc2=size=320x240", "-frames:v", "1"});
}

// Whether this process holds `path` open (the job's own descriptor of its input).
bool holds_open(const fs::path& path) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    const fs::path target = fs::read_symlink(entry.path(), ec);
    if (!ec && target == path) return true;
  }
  return false;
}

enum class Change { Truncated, RenamedOver, Deleted };

struct Case {
  const char* name;
  const char* type;
  fs::path (*source)();
  ipc::Json args;  // besides task_id, input_path and output_path
  const char* output_name;
  // The change comes at this event of the job with its input open: the image compression
  // reads the file's bytes once more after its header, and a cut there is a decode failure.
  int at_event = 1;
};

std::vector<Case> cases() {
  const ipc::Json text_mark = {{"text",
                                {{"content", "Nolu"},
                                 {"font_path", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
                                 {"font_size", 16},
                                 {"color", "#FFFFFF"},
                                 {"opacity", 1},
                                 {"x", "10"},
                                 {"y", "10"}}}};
  return {
      {"video conversion", "convert-to-video", clip, {{"format", "mp4"}}, "out.mp4"},
      {"video compression", "compress-video", clip, {{"compression_ratio", 50}}, "out.mkv"},
      {"video watermark",
       "watermark",
       clip,
       {{"format", "mp4"}, {"input_file_type", "video"}, {"watermark", text_mark}},
       "out.mp4"},
      {"audio conversion", "convert-to-audio", sound, {{"format", "mp3"}}, "out.mp3"},
      {"audio compression",
       "compress-audio",
       sound,
       {{"format", "mp3"}, {"codec", "libmp3lame"}, {"bitrate", 64}},
       "out.mp3"},
      {"denoise", "convert-denoise", sound, {{"format", "wav"}}, "out.wav"},
      {"image conversion", "convert-to-image", picture, {{"format", "jpg"}}, "out.jpg"},
      {"image compression", "compress-image", picture, {{"format", "jpg"}, {"quality", 50}}, "out.jpg", 3},
      {"animation", "convert-to-animated-image", clip, {{"format", "gif"}}, "out.gif"},
  };
}

// `events` with `first` run ahead of each event and each cancel check.
job::JobEvents each_call_after(const job::JobEvents& events, const std::function<void()>& first) {
  job::JobEvents watched = events;
  watched.emit = [first, emit = events.emit](auto type, auto progress, auto path, auto message) {
    first();
    if (emit) emit(type, progress, std::move(path), std::move(message));
  };
  watched.cancelled = [first, cancelled = events.cancelled] {
    first();
    return cancelled && cancelled();
  };
  return watched;
}

class ChangingInputs : public QueueTest {
 protected:
  // Runs `c` on a copy of its source, changed as `change` says at the event (or cancel
  // check) of its job numbered `c.at_event` among those at which the job holds the input open.
  HistoryRow run(const Case& c, Change change, const std::string& id) {
    const fs::path input = dir_ / (id + fs::path(c.source()).extension().string());
    fs::copy_file(c.source(), input, fs::copy_options::overwrite_existing);
    const fs::path spare = dir_ / (id + ".spare");
    fs::copy_file(input, spare, fs::copy_options::overwrite_existing);
    changed_ = false;
    int seen_open = 0;
    const auto change_once_open = [this, &c, &seen_open, input, spare, change, seen_as = fs::canonical(input)] {
      if (changed_ || !holds_open(seen_as) || ++seen_open < c.at_event) return;
      changed_ = true;
      if (change == Change::Truncated) fs::resize_file(input, fs::file_size(input) / 2);
      if (change == Change::RenamedOver) fs::rename(spare, input);
      if (change == Change::Deleted) fs::remove(input);
    };
    auto queue =
        MediaTaskQueue::create(database_, real_jobs_inside([&](const job::JobEvents& events, const RunJob& job) {
                                 return job(each_call_after(events, change_once_open));
                               }),
                               {});
    fs::create_directories(out_);
    ipc::Json args = c.args;
    args["task_id"] = id;
    args["input_path"] = input.string();
    args["output_path"] = (out_ / (id + "_" + c.output_name)).string();
    EXPECT_TRUE(submit(*queue, {request_from(ipc::write_json({{"type", c.type}, {"args", args}}))}).ok());
    queue->wait_until_idle();
    EXPECT_TRUE(changed_) << c.name << ": the input was never seen open";
    return history_of(id).value_or(HistoryRow{});
  }

  const fs::path out_ = dir_ / "out";
  bool changed_ = false;
};

TEST_F(ChangingInputs, AnInputTruncatedWhileReadFailsTheTaskAndLeavesNothing) {
  int n = 0;
  for (const Case& c : cases()) {
    const HistoryRow row = run(c, Change::Truncated, "cut-" + std::to_string(n++));
    EXPECT_EQ(row.status, "error") << c.name;
    EXPECT_EQ(row.error_message.value_or("").rfind(job::kInputChangedText, 0), 0u)
        << c.name << ": " << row.error_message.value_or("");
    EXPECT_TRUE(fs::is_empty(out_)) << c.name;
    EXPECT_TRUE(events_of(row.id, "complete").empty()) << c.name;
  }
}

TEST_F(ChangingInputs, AnInputRenamedOverOrDeletedWhileReadStaysTheFileOpened) {
  int n = 0;
  for (const Case& c : cases()) {
    const HistoryRow row = run(c, Change::RenamedOver, "swap-" + std::to_string(n++));
    EXPECT_EQ(row.status, "finished") << c.name << ": " << row.error_message.value_or("");
  }
  // Jobs that read their input only through the descriptor they opened.
  for (const Case& c : cases()) {
    const std::string_view type = c.type;
    if (type != "convert-to-video" && type != "convert-to-audio" && type != "convert-to-image" &&
        type != "compress-image")
      continue;
    const HistoryRow row = run(c, Change::Deleted, "gone-" + std::to_string(n++));
    EXPECT_EQ(row.status, "finished") << c.name << ": " << row.error_message.value_or("");
  }
}

}  // namespace
}  // namespace nolu::queue::testing
