// media_task_event: its payload shape and when output_size is filled.
#include <cmath>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "queue/task_event_emitter.h"
#include "support/recording_host.h"
#include "support/test_env.h"

namespace nolu::queue {
namespace {

// Each test gets a fresh temporary folder holding a five-byte output file, and its own recording
// host. The host keeps the sent events and the order of its calls, which is what the tests read
// back.
class TaskEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    output_ = (dir_ / "out.mp4").string();
    // The stream is a temporary, closed at the end of this statement, so all five bytes are on
    // disk before an emitter looks at the file's size.
    std::ofstream(output_) << "12345";
  }
  // Makes a new emitter for each call but sends through the one host, so events pile up there and
  // the last one is the event just sent. The checks are EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  std::string emit(std::string_view type, std::optional<double> progress, std::optional<std::string> path,
                   std::optional<std::string> error = std::nullopt) {
    auto emitter = make_task_event_emitter(host_, "t1", "convert-to-video", "video");
    EXPECT_TRUE(emitter.ok());
    emitter->emit(type, progress, std::move(path), std::move(error));
    auto events = host_->events();
    EXPECT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "media_task_event");
    return events.back().payload_json;
  }

  nolu::testing::TempDir dir_;
  std::string output_;
  std::shared_ptr<nolu::testing::RecordingHost> host_ = nolu::testing::RecordingHost::create();
};

TEST_F(TaskEvents, EveryEventHasTheEightKeysInOrder) {
  // Compared as raw text because the order of the keys matters here: nlohmann::json sorts object
  // keys when it parses, which would hide a changed order.
  EXPECT_EQ(emit("error", std::nullopt, std::nullopt, "Task cancelled"),
            R"({"task_id":"t1","task_type":"convert-to-video","file_type":"video","event_type":"error",)"
            R"("progress":null,"output_path":null,"output_size":null,"error_message":"Task cancelled"})");
}

TEST_F(TaskEvents, OutputSizeOnlyAtCompleteWithAnExistingFile) {
  // The file exists here, so the null size comes from the event type alone.
  auto progress = nlohmann::json::parse(emit("progress", 42.5, output_));
  EXPECT_EQ(progress["progress"], 42.5);
  EXPECT_TRUE(progress["output_size"].is_null());

  auto complete = nlohmann::json::parse(emit("complete", 100.0, output_));
  EXPECT_EQ(complete["output_size"], 5);
  EXPECT_EQ(complete["output_path"], output_);

  auto missing = nlohmann::json::parse(emit("complete", 100.0, (dir_ / "missing.mp4").string()));
  EXPECT_TRUE(missing["output_size"].is_null());
}

TEST_F(TaskEvents, CompleteFollowsLinksForTheSize) {
  // The size of the link itself would be the length of its target path, so 5 shows that the target
  // was measured.
  auto link = dir_ / "link.mp4";
  std::filesystem::create_symlink(output_, link);
  EXPECT_EQ(nlohmann::json::parse(emit("complete", 100.0, link.string()))["output_size"], 5);
}

// The page previews a result as soon as it hears of it, so the written file is granted
// before the event leaves; progress events grant nothing. Which files a grant admits (the
// canonical file alone, only while it exists) is the shell's business: see its tests.
TEST_F(TaskEvents, CompleteGrantsTheWrittenFileBeforeTheEventLeaves) {
  emit("progress", 50.0, output_);
  auto link = (dir_ / "link.mp4").string();
  std::filesystem::create_symlink(output_, link);
  emit("complete", 100.0, link);
  emit("complete", 100.0, std::nullopt);
  // Three events but one grant: progress grants nothing, and a complete event without a path has
  // nothing to grant. The grant carries the link's path as it was passed in, not the target's.
  EXPECT_EQ(host_->calls(), (std::vector<std::string>{"event:media_task_event", "grant:" + link,
                                                      "event:media_task_event", "event:media_task_event"}));
}

TEST_F(TaskEvents, NonFiniteProgressIsNull) {
  // JSON has no literal for NaN or infinity, so both must turn into null to keep the payload
  // parseable. The finite 100.0 below shows that ordinary values still pass.
  EXPECT_NE(emit("progress", std::nan(""), std::nullopt).find(R"("progress":null,)"), std::string::npos);
  EXPECT_NE(emit("progress", INFINITY, std::nullopt).find(R"("progress":null,)"), std::string::npos);
  EXPECT_NE(emit("complete", 100.0, std::nullopt).find(R"("progress":100.0,)"), std::string::npos);
}

TEST_F(TaskEvents, EmitterNeedsTheMainWindow) {
  // The window has to go before the emitter is made, since the missing window is reported by the
  // making and not by a later emit.
  host_->close_window("main");
  auto emitter = make_task_event_emitter(host_, "t1", "compress-video", "video");
  ASSERT_FALSE(emitter.ok());
  EXPECT_EQ(emitter.error(), "Main window not found");
}

TEST_F(TaskEvents, CopiesOfAnEmitterSendTheSameTexts) {
  auto emitter = make_task_event_emitter(host_, "t9", "compress-audio", "audio");
  ASSERT_TRUE(emitter.ok());
  TaskEventEmitter copy = *emitter;
  copy.emit("progress", 0.0, std::nullopt, std::nullopt);
  auto event = nlohmann::json::parse(host_->events().back().payload_json);
  EXPECT_EQ(event["task_id"], "t9");
  EXPECT_EQ(event["file_type"], "audio");
}

TEST(TaskEventRecorder, CopiesShareOneListAndSendNothing) {
  TaskEventRecorder recorder;
  TaskEventRecorder copy = recorder;
  copy.emit("progress", 10.0, std::nullopt, std::nullopt);
  recorder.emit("complete", 100.0, std::string("/o.mp4"), std::nullopt);
  // The free function must reach the same list too: index 0 came from the copy, 1 from the
  // original and 2 from this call, in the order they were sent.
  record_task_event(recorder, "error", std::nullopt, std::nullopt, std::string("boom"));
  auto events = recorder.recorded();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], (RecordedTaskEvent{10.0, "progress", std::nullopt, std::nullopt}));
  EXPECT_EQ(events[1].output_path, "/o.mp4");
  EXPECT_EQ(events[2].error_message, "boom");
}

}  // namespace
}  // namespace nolu::queue
