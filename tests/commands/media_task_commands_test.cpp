// The queue's commands and the direct job commands over the real queue with fake jobs:
// what the page sees of running, queued, cancelled and cleared tasks, and of jobs started
// outside the queue.
#include <gtest/gtest.h>

#include <thread>

#include "commands/bodies.h"
#include "queue/queue_fixture.h"

namespace nolu::commands {
namespace {
using queue::testing::audio_task;

// Base fixture supplies the database, the stores, the fake jobs and the host; this class adds a
// queue and a table of command bodies. Tests go through that table by command name, then check the
// answer text, the rows left, the jobs started and the events sent.
class MediaTaskCommandsTest : public queue::testing::QueueTest {
 protected:
  // The order matters: the base sets up what `make_queue` and `database_` rely on, and `services_`
  // takes its copy of `queue_`, so the queue has to exist before it.
  void SetUp() override {
    QueueTest::SetUp();
    queue_ = make_queue();
    services_ = AppServices{database_, queue_, nullptr};
    add_media_task_bodies(bodies_);
    add_media_job_bodies(bodies_);
  }

  // Gives back the raw result, so a test can look into a refusal. Tests that expect success use
  // `answer` instead.
  Result<std::string> call(const std::string& name, ipc::Json args = ipc::Json::object()) {
    CommandCall call{host_, services_, CommandArgs(name, std::move(args))};
    return bodies_.at(name)(call);
  }
  std::string answer(const std::string& name, ipc::Json args = ipc::Json::object()) {
    auto answered = call(name, std::move(args));
    // EXPECT rather than ASSERT, since gtest's fatal assertions need a void function. After a
    // failure the error text is returned, so the caller's comparison shows it as well.
    EXPECT_TRUE(answered.ok()) << name << ": " << answered.error();
    return answered.ok() ? *answered : answered.error();
  }

  // Builds the arguments of `media_task_submit`, with one audio task per id in the given order.
  // The result is plain JSON, so a test can spoil one field of a task before submitting it.
  ipc::Json submission(const std::vector<std::string>& ids) {
    ipc::Json tasks = ipc::Json::array();
    // Each task is written as request text and parsed back, so it has the form the request writer
    // gives and not one typed by hand.
    for (const auto& id : ids)
      tasks.push_back(ipc::parse_json_text(*ipc::write_media_task_request(audio_task(id))).value());
    return {{"tasks", tasks}, {"priority", "normal"}};
  }

  // Puts a row straight into the store, past the submit command and its checks. That allows rows
  // with an unknown type, and the rows stay put for counting. A failed ASSERT here leaves just
  // this helper, not the calling test.
  void store_row(std::string_view task_data) { ASSERT_TRUE(stores_->media_queue.enqueue_media_task(task_data).ok()); }

  // The same queue that `services_` holds, kept here so that tests can wait for it to become idle.
  std::shared_ptr<queue::MediaTaskQueue> queue_;
  AppServices services_;
  CommandBodies bodies_;
};

TEST_F(MediaTaskCommandsTest, RunningQueuedCancelledAndClearedTasksWithOneTaskAtATime) {
  nolu::testing::ScopedEnv env;
  // The queue was already made in SetUp, so this limit works only because it is read later than
  // construction.
  env.set("TANVERO_TASK_PARALLELISM", "1");
  // Held before submitting: otherwise t0 could end before the cancel below reaches it.
  jobs_.hold();
  // The count covers the whole submission, including the task that starts at once.
  ASSERT_EQ(answer("media_task_submit", submission({"t0", "t1", "t2", "t3", "t4"})), R"({"pending_count":5})");
  ASSERT_TRUE(jobs_.wait_started(1));

  EXPECT_EQ(answer("media_task_has_running_by_type", {{"taskType", "convert-to-audio"}}), "true");
  EXPECT_EQ(answer("media_task_has_running_by_type", {{"taskType", "compress-video"}}), "false");
  // A type has to match as a whole; a leading part such as "convert" finds nothing.
  EXPECT_EQ(answer("media_task_has_running_by_type", {{"taskType", "convert"}}), "false");
  // A null type and a missing one both mean tasks of whatever type.
  EXPECT_EQ(answer("media_task_has_running_by_type", {{"taskType", nullptr}}), "true");
  EXPECT_EQ(answer("media_task_has_running_by_type"), "true");

  // A queued task leaves without a trace.
  EXPECT_EQ(answer("media_task_cancel_task", {{"id", "t3"}}), "null");
  // Five submitted, less t0 which is running and t3 just cancelled, leaves t1, t2 and t4.
  EXPECT_EQ(queued(), 3);
  // The running one ends as cancelled, and the next row starts.
  EXPECT_EQ(answer("media_task_cancel_task", {{"id", "t0"}}), "null");
  // t1 must have left the queue before the clear. If it were still a row, the clear would count
  // three and t1 would never start.
  ASSERT_TRUE(jobs_.wait_started(2));
  // Stopping with the clear: the two rows still queued are counted, the running one stops.
  EXPECT_EQ(answer("media_task_clear_by_type_with_stop", {{"taskType", "convert-to-audio"}, {"stopRunning", true}}),
            "2");
  // The jobs are not released: cancelling is what ends them. Events and history are read after
  // this wait, when both tasks have settled.
  queue_->wait_until_idle();

  EXPECT_EQ(jobs_.started(), (std::vector<std::string>{"/in/t0.wav", "/in/t1.wav"}));
  // A cancelled running task is told to the page as one error event and no completion, while its
  // history row says "cancelled" and not failed.
  for (const std::string id : {"t0", "t1"}) {
    auto errors = events_of(id, "error");
    ASSERT_EQ(errors.size(), 1u) << id;
    EXPECT_EQ(errors[0].error_message, "Task cancelled");
    EXPECT_TRUE(events_of(id, "complete").empty()) << id;
    ASSERT_TRUE(history_of(id)) << id;
    EXPECT_EQ(history_of(id)->status, "cancelled");
  }
  // The same holds for both ways out of the queue: t3 was removed by id, t2 and t4 by the clear.
  for (const std::string id : {"t2", "t3", "t4"}) {
    EXPECT_TRUE(events_of(id).empty()) << id;
    EXPECT_FALSE(history_of(id)) << id;
  }
  EXPECT_EQ(answer("media_task_has_running_by_type"), "false");
}

TEST_F(MediaTaskCommandsTest, ClearWithoutStopLeavesTheRunningTaskRunning) {
  nolu::testing::ScopedEnv env;
  env.set("TANVERO_TASK_PARALLELISM", "1");
  jobs_.hold();
  ASSERT_TRUE(call("media_task_submit", submission({"t0", "t1", "t2"})).ok());
  ASSERT_TRUE(jobs_.wait_started(1));
  // Types are compared with case, so this spelling clears none of the two waiting rows.
  EXPECT_EQ(answer("media_task_clear_by_type", {{"taskType", "Convert-To-Audio"}}), "0");
  // With neither argument given, rows of every type go and nothing is stopped: t1 and t2 are
  // counted, t0 keeps running.
  EXPECT_EQ(answer("media_task_clear_by_type_with_stop", ipc::Json::object()), "2");
  // t0 is still held by the fake jobs, so it has to be released before the queue can become idle.
  jobs_.release();
  queue_->wait_until_idle();
  EXPECT_EQ(history_of("t0")->status, "finished");
  EXPECT_EQ(jobs_.started().size(), 1u);
  EXPECT_EQ(answer("media_task_clear_by_type"), "0");  // an empty queue, no type
}

TEST_F(MediaTaskCommandsTest, AnUnreadableRowMatchesNoTypeAndNoIdAndBlocksNothing) {
  // The type is unknown but the id is t0, the same as in the next row, so matching on the id alone
  // would show up in the counts below.
  store_row(R"({"type":"convert-to-nothing","args":{"task_id":"t0"}})");
  store_row(*ipc::write_media_task_request(audio_task("t0")));
  store_row(*ipc::write_media_task_request(audio_task("t1")));
  // No job has been started here: a waiting row is enough for this command to answer true.
  EXPECT_EQ(answer("media_task_has_running_by_type", {{"taskType", "convert-to-audio"}}), "true");
  EXPECT_EQ(answer("media_task_has_running_by_type", {{"taskType", "watermark"}}), "false");
  EXPECT_EQ(answer("media_task_cancel_task", {{"id", "t0"}}), "null");
  // Three rows less the readable t0. The unreadable row with the same id stays, and so does t1.
  EXPECT_EQ(queued(), 2);
  EXPECT_EQ(answer("media_task_clear_by_type", {{"taskType", "convert-to-audio"}}), "1");
  // The clear by type took t1; what is left is the unreadable row, which has no type to match.
  EXPECT_EQ(queued(), 1);
  EXPECT_EQ(answer("media_task_clear_by_type"), "1");  // without a type the unreadable row goes too
  EXPECT_EQ(queued(), 0);
}

TEST_F(MediaTaskCommandsTest, ArgumentsOfTheWrongKindAreRefusedBeforeAnyWork) {
  // This row is the witness: several of the calls below would remove it if they acted before
  // checking their arguments.
  store_row(*ipc::write_media_task_request(audio_task("t0")));
  // The clear with "yes" has a valid, matching type, yet the bad flag refuses the whole call. A
  // missing id is refused too, unlike a missing `taskType`, which means no restriction.
  const std::pair<std::string, ipc::Json> cases[] = {
      {"media_task_has_running_by_type", {{"taskType", 5}}},
      {"media_task_clear_by_type", {{"taskType", true}}},
      {"media_task_clear_by_type_with_stop", {{"taskType", "convert-to-audio"}, {"stopRunning", "yes"}}},
      {"media_task_cancel_task", {{"id", 7}}},
      {"media_task_cancel_task", ipc::Json::object()},
  };
  for (const auto& [name, args] : cases) {
    auto answered = call(name, args);
    ASSERT_FALSE(answered.ok()) << name;
    EXPECT_TRUE(answered.error().starts_with("invalid args `") || answered.error().starts_with("command " + name))
        << answered.error();
  }
  EXPECT_EQ(queued(), 1);
}

// --- Direct jobs ---

ipc::Json audio_conversion(const std::string& input, const std::string& format) {
  // No output path is given, so the command has to derive one. With a "type" added, the same
  // object serves as a queued task.
  return {{"args", {{"task_id", "d1"}, {"input_path", input}, {"format", format}}}};
}

TEST_F(MediaTaskCommandsTest, ADirectJobReportsOnlyItsOwnEventsAndNoQueueSeesIt) {
  jobs_.hold();
  // A format of blanks counts as none, so it comes from the input's extension in lower case:
  // "clip.FLAC" gives "flac".
  ipc::Json args = audio_conversion("/in/clip.FLAC", "  ");
  args["args"]["output_path"] = "/out/clip.flac";
  // Deliberately at odds with the command: the events below still carry the file type "audio".
  args["args"]["input_file_type"] = "video";
  EXPECT_EQ(answer("convert_audio_file", args), "null");
  ASSERT_TRUE(jobs_.wait_started(1));
  EXPECT_EQ(answer("media_task_has_running_by_type"), "false");
  EXPECT_EQ(answer("media_task_has_running_by_type", {{"taskType", "convert-to-audio"}}), "false");
  // Answers null as for a queued task but does not reach the direct job, which still completes
  // below.
  EXPECT_EQ(answer("media_task_cancel_task", {{"id", "d1"}}), "null");
  jobs_.release();
  // Direct jobs run on `background`, so waiting for the queue would not wait for them.
  services_.background->wait_until_idle();

  ASSERT_TRUE(jobs_.last_audio);
  EXPECT_EQ(jobs_.last_audio->format, "flac");
  EXPECT_EQ(jobs_.last_audio->output_path, "/out/clip.flac");
  auto sent = events_of("d1");
  // Exactly one progress and one completion, in that order; an extra event from a queue would
  // break the count.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].event_type, "progress");
  EXPECT_EQ(sent[1].event_type, "complete");
  for (const auto& event : sent) {
    EXPECT_EQ(event.task_type, "convert-to-audio");
    EXPECT_EQ(event.file_type, "audio");
  }
  // Direct jobs leave no history row, unlike tasks that ran through the queue.
  EXPECT_TRUE(history().empty());
}

TEST_F(MediaTaskCommandsTest, TheAudioFormatIsLowerCasedWithItsBlanksKept) {
  nolu::testing::TempDir dir;
  // Blanks around a real format survive, as in " MP3 " to " mp3 ". An empty or all-blank one is
  // replaced by the extension of "in.FLAC".
  const std::pair<std::string, std::string> cases[] = {{" MP3 ", " mp3 "}, {"", "flac"}, {"\t", "flac"}};
  for (const auto& [format, expected] : cases) {
    EXPECT_EQ(answer("convert_audio_file", audio_conversion((dir / "in.FLAC").string(), format)), "null");
    services_.background->wait_until_idle();
    ASSERT_TRUE(jobs_.last_audio);
    EXPECT_EQ(jobs_.last_audio->format, expected) << "[" << format << "]";
    // `rfind` with position 0 tests for a prefix: the output lies in the input's folder under the
    // same stem, and the rest of the name is left open.
    EXPECT_EQ(jobs_.last_audio->output_path.rfind(dir.path().string() + "/in.", 0), 0u)
        << jobs_.last_audio->output_path;
  }
  // With neither a format nor an extension, the last resort is mp3, which also names the output:
  // "noext" becomes "noext.mp3".
  EXPECT_EQ(answer("convert_audio_file", audio_conversion((dir / "noext").string(), "")), "null");
  services_.background->wait_until_idle();
  EXPECT_EQ(jobs_.last_audio->format, "mp3");
  EXPECT_EQ(jobs_.last_audio->output_path, (dir / "noext.mp3").string());
}

// The direct command and the queued task give their jobs the same settled request.
TEST_F(MediaTaskCommandsTest, TheDirectAndTheQueuedAudioConversionSettleAlike) {
  nolu::testing::TempDir dir;
  // Covers a padded format, a blank one, no extension, an extension that is just a dot, and one
  // with a capital outside ASCII, where two ways of lower-casing could differ.
  const std::pair<std::string, std::string> cases[] = {
      {"in.FLAC", " MP3 "}, {"in.FLAC", "\t"}, {"noext", ""}, {"song.", ""}, {"Take.ÀIFF", ""}};
  for (const auto& [name, format] : cases) {
    SCOPED_TRACE(name + " [" + format + "]");
    ipc::Json request = audio_conversion((dir / name).string(), format);
    EXPECT_EQ(answer("convert_audio_file", request), "null");
    services_.background->wait_until_idle();
    ASSERT_TRUE(jobs_.last_audio);
    const transcode::AudioConversionRequest direct = *jobs_.last_audio;
    // Cleared so that the check after the queued run cannot pass on the direct run's leftover.
    jobs_.last_audio.reset();

    request["type"] = "convert-to-audio";
    EXPECT_EQ(answer("media_task_submit", {{"tasks", ipc::Json::array({request})}, {"priority", "normal"}}),
              R"({"pending_count":1})");
    queue_->wait_until_idle();
    ASSERT_TRUE(jobs_.last_audio);
    // The two runs are compared with each other, not with fixed values, so a change to the
    // settling rules has to reach both paths.
    EXPECT_EQ(jobs_.last_audio->format, direct.format);
    EXPECT_EQ(jobs_.last_audio->output_path, direct.output_path);
  }
}

TEST_F(MediaTaskCommandsTest, TheDirectAndTheQueuedVideoCompressionSettleAlike) {
  // A mix of set, false and absent options plus one audio track, so that a field dropped on one
  // path shows up in the final comparison.
  const ipc::Json request = {{"args",
                              {{"task_id", "v1"},
                               {"input_path", "/in/clip.MOV"},
                               {"output_path", "/out/clip.mp4"},
                               {"bitrate", 900},
                               {"width", 640},
                               {"frame_rate", "29.97"},
                               {"remove_audio", false},
                               {"audio_tracks", {{{"source_stream_index", 2}, {"bitrate", 96}}}},
                               {"use_ultra_fast_speed", true}}}};
  EXPECT_EQ(answer("compress_video_file", request), "null");
  services_.background->wait_until_idle();
  ASSERT_TRUE(jobs_.last_video_compression);
  const transcode::VideoCompressionRequest direct = *jobs_.last_video_compression;
  jobs_.last_video_compression.reset();
  // These checks make sure the request really carried its values; two equally empty requests would
  // also compare equal.
  EXPECT_EQ(direct.input_path, "/in/clip.MOV");
  EXPECT_EQ(direct.bitrate, 900u);
  ASSERT_TRUE(direct.audio.first);
  EXPECT_EQ(direct.audio.first->source_stream_index, 2u);

  ipc::Json queued = request;
  queued["type"] = "compress-video";
  EXPECT_EQ(answer("media_task_submit", {{"tasks", ipc::Json::array({queued})}, {"priority", "normal"}}),
            R"({"pending_count":1})");
  queue_->wait_until_idle();
  ASSERT_TRUE(jobs_.last_video_compression);
  // Compares the whole request, so fields not named above are covered as well.
  EXPECT_EQ(*jobs_.last_video_compression, direct);
}

TEST_F(MediaTaskCommandsTest, AnAudioInputWithoutAFolderFailsTheCommandAndStartsNothing) {
  // Neither an empty path nor the root has a parent folder, and the output path is built from that
  // folder.
  for (const std::string input : {"", "/"}) {
    auto answered = call("convert_audio_file", audio_conversion(input, "mp3"));
    ASSERT_FALSE(answered.ok()) << input;
    EXPECT_EQ(answered.error(), "无法获取输入文件的父目录");
  }
  // A bare name has the empty folder.
  EXPECT_EQ(answer("convert_audio_file", audio_conversion("bare-name-that-is-not-there.wav", "mp3")), "null");
  services_.background->wait_until_idle();
  EXPECT_EQ(jobs_.last_audio->output_path, "bare-name-that-is-not-there.mp3");
  // The single start is the bare name's; the two refused calls started nothing.
  EXPECT_EQ(jobs_.started().size(), 1u);
}

TEST_F(MediaTaskCommandsTest, AFailedOrThrowingDirectJobSendsExactlyOneError) {
  // The fakes have no image jobs, so the still-image compressor fails with its text.
  EXPECT_EQ(answer("compress_image_file", {{"args",
                                            {{"task_id", "i1"},
                                             {"input_path", "/in/a.gif"},
                                             {"output_path", "/out/a.gif"},
                                             {"format", "gif"},
                                             {"input_file_type", "video"}}}}),
            "null");
  // Thrown inside the video job, this must end as an error event and not escape the background
  // work.
  jobs_.before_end = [](const std::string&) { throw std::runtime_error("encoder exploded"); };
  EXPECT_EQ(answer("compress_video_file",
                   {{"args", {{"task_id", "v1"}, {"input_path", "/in/v.mp4"}, {"output_path", "/out/v.mp4"}}}}),
            "null");
  services_.background->wait_until_idle();

  auto image = events_of("i1");
  ASSERT_EQ(image.size(), 1u);
  EXPECT_EQ(image[0].event_type, "error");
  EXPECT_EQ(image[0].error_message, std::string(queue::testing::kImageJobsUnavailable));
  EXPECT_EQ(image[0].task_type, "compress-image");
  // The request said "video"; the event takes its file type from the command.
  EXPECT_EQ(image[0].file_type, "image");
  EXPECT_TRUE(image[0].progress.is_null());
  EXPECT_TRUE(image[0].output_path.is_null());

  // Counts error events alone, since progress may have been sent before the throw.
  auto video = events_of("v1", "error");
  ASSERT_EQ(video.size(), 1u);
  const std::string message = video[0].error_message.get<std::string>();
  // The text joins a prefix naming the job with the exception's own message.
  EXPECT_TRUE(message.starts_with("compress_video task join error: ")) << message;
  EXPECT_NE(message.find("encoder exploded"), std::string::npos) << message;
  EXPECT_EQ(video[0].file_type, "video");
  EXPECT_TRUE(events_of("v1", "complete").empty());
}

TEST_F(MediaTaskCommandsTest, APathHoldingANulStartsNoJobAndQueuesNoTask) {
  // Built by count, because a "\0" literal would turn into an empty string.
  const std::string nul(1, '\0');
  // The NUL sits in the input or the output, in the middle or at the very end. Code that reads the
  // path as a C string would stop there and use a shorter path than the one given.
  const std::pair<std::string, ipc::Json> jobs[] = {
      {"compress_image_file",
       {{"task_id", "c"}, {"input_path", "/in/i.png"}, {"output_path", "/out/x.jpg" + nul + "evil.png"}}},
      {"compress_video_file",
       {{"task_id", "a"}, {"input_path", "/in/v.mp4" + nul + "x"}, {"output_path", "/out/v.mp4"}}},
      {"compress_audio_file", {{"task_id", "b"}, {"input_path", "/in/a.wav"}, {"output_path", "/out/a.mp3" + nul}}},
      {"convert_audio_file", {{"task_id", "d"}, {"input_path", "/in/a" + nul + ".wav"}, {"format", "mp3"}}},
  };
  for (const auto& [name, args] : jobs) {
    auto answered = call(name, {{"args", args}});
    ASSERT_FALSE(answered.ok()) << name;
    EXPECT_NE(answered.error().find("invalid path: a path cannot hold a NUL character"), std::string::npos)
        << name << ": " << answered.error();
  }
  ipc::Json tasks = submission({"t0"});
  // The same rule on the queue's side, where the refusal must also leave no row behind.
  tasks["tasks"][0]["args"]["output_path"] = "/out/t0.mp3" + nul + "x";
  auto submitted = call("media_task_submit", tasks);
  ASSERT_FALSE(submitted.ok());
  EXPECT_NE(submitted.error().find("a path cannot hold a NUL character"), std::string::npos) << submitted.error();
  services_.background->wait_until_idle();
  EXPECT_TRUE(jobs_.started().empty());
  EXPECT_EQ(queued(), 0);
}

// A task carries its id through every event, row and log line: an id or a text past the
// bound is refused at submission, and by the direct commands, as an overlong path is.
TEST_F(MediaTaskCommandsTest, ATextPastTheBoundStartsNoJobAndQueuesNoTask) {
  const std::string refusal = "invalid text: a task's text cannot be longer than 4095 bytes";
  // `longest` is exactly at the bound and `past` one byte over it, so an off-by-one in either
  // direction fails the test.
  const std::string longest(ipc::kMaxTaskTextBytes, 'i');
  const std::string past = longest + "i";
  // Starts from a good submission each time and replaces one argument, so the refusal can come
  // from that value alone.
  auto submit_with = [&](const char* key, const std::string& value) {
    ipc::Json tasks = submission({"t0"});
    tasks["tasks"][0]["args"][key] = value;
    return call("media_task_submit", tasks);
  };
  // One byte over, then 10 << 20 = 10,485,760 bytes, for the id and for another text field.
  for (const auto& [key, value] : {std::pair<const char*, std::string>{"task_id", past},
                                   {"task_id", std::string(10 << 20, 'i')},
                                   {"format", std::string(10 << 20, 'm')}}) {
    auto submitted = submit_with(key, value);
    ASSERT_FALSE(submitted.ok()) << key;
    // Cut to 300 characters so that a failure does not print megabytes should the error repeat the
    // value.
    EXPECT_NE(submitted.error().find(refusal), std::string::npos) << submitted.error().substr(0, 300);
  }
  auto direct = call("compress_image_file",
                     {{"args", {{"task_id", past}, {"input_path", "/in/i.png"}, {"output_path", "/out/x.jpg"}}}});
  ASSERT_FALSE(direct.ok());
  EXPECT_NE(direct.error().find(refusal), std::string::npos) << direct.error();
  services_.background->wait_until_idle();
  EXPECT_TRUE(jobs_.started().empty());
  EXPECT_EQ(queued(), 0);

  // At the bound the task is taken.
  auto taken = submit_with("task_id", longest);
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_EQ(*taken, R"({"pending_count":1})");
  // This task was accepted and really runs, so it has to end before the fixture's fakes go away.
  queue_->wait_until_idle();
}

// A track's filter_spec would reach FFmpeg as a filter graph (amovie=http://... fetches an
// address): from outside only "no filter" is taken, at submission and by the direct commands.
TEST_F(MediaTaskCommandsTest, AnAudioTrackWithAForeignFilterIsRefused) {
  // Tracks are counted from zero: index 1 is the second track. The first one's " anull " passes
  // despite its blanks, so it is not the one named.
  const std::string refusal =
      "audio_tracks[1].filter_spec is not accepted: an audio track takes no filter graph from outside";
  const ipc::Json tracks = ipc::Json::array({{{"codec", "aac"}, {"filter_spec", " anull "}},
                                             {{"codec", "aac"}, {"filter_spec", "amovie=http://127.0.0.1:9/x.mp3"}}});
  const std::pair<std::string, ipc::Json> direct[] = {
      {"compress_video_file",
       {{"task_id", "a"}, {"input_path", "/in/v.mp4"}, {"output_path", "/out/v.mp4"}, {"audio_tracks", tracks}}},
      {"convert_audio_file",
       {{"task_id", "d"}, {"input_path", "/in/a.wav"}, {"format", "mp3"}, {"audio_tracks", tracks}}},
  };
  for (const auto& [name, args] : direct) {
    auto answered = call(name, {{"args", args}});
    ASSERT_FALSE(answered.ok()) << name;
    EXPECT_EQ(answered.error(), refusal) << name;
  }
  // Each queued type that carries audio tracks here gets the same check, not just the two with a
  // direct call above.
  for (const char* type : {"convert-to-video", "watermark", "compress-video", "convert-to-audio"}) {
    SCOPED_TRACE(type);
    ipc::Json args = {
        {"task_id", "q"}, {"input_path", "/in/v.mp4"}, {"output_path", "/out/q.mp4"}, {"audio_tracks", tracks}};
    if (std::string_view(type) == "convert-to-audio") args["format"] = "mp3";
    // A good task comes first, and the empty queue at the end shows that one bad task refuses the
    // whole submission.
    ipc::Json tasks = submission({"ok"});
    tasks["tasks"].push_back({{"type", type}, {"args", args}});
    auto submitted = call("media_task_submit", tasks);
    ASSERT_FALSE(submitted.ok());
    EXPECT_EQ(submitted.error(), "[TASK_SUBMIT] " + refusal);
  }
  services_.background->wait_until_idle();
  EXPECT_TRUE(jobs_.started().empty());
  EXPECT_EQ(queued(), 0);

  // No filter, however it is written, passes.
  ipc::Json plain = submission({"p"});
  // An empty text, "anull" with a tab and a newline around it, and null all count as no filter.
  plain["tasks"][0]["args"]["audio_tracks"] = ipc::Json::array(
      {{{"codec", "aac"}, {"filter_spec", ""}}, {{"filter_spec", "\tanull\n"}}, {{"filter_spec", nullptr}}});
  EXPECT_EQ(answer("media_task_submit", plain), R"({"pending_count":1})");
  // The queued task runs on the fixture's fake jobs: it ends before the fixture does.
  queue_->wait_until_idle();
}

TEST_F(MediaTaskCommandsTest, WithoutTheMainWindowNoDirectJobStarts) {
  // Closed before any call: each of the four direct commands must find the window missing and
  // refuse before starting its job.
  host_->close_window("main");
  const std::pair<std::string, ipc::Json> cases[] = {
      {"compress_video_file", {{"task_id", "a"}, {"input_path", "/in/v.mp4"}, {"output_path", "/out/v.mp4"}}},
      {"compress_audio_file", {{"task_id", "b"}, {"input_path", "/in/a.wav"}, {"output_path", "/out/a.mp3"}}},
      {"compress_image_file", {{"task_id", "c"}, {"input_path", "/in/i.png"}, {"output_path", "/out/i.jpg"}}},
      {"convert_audio_file", {{"task_id", "d"}, {"input_path", "/in/a.wav"}, {"format", "mp3"}}},
  };
  for (const auto& [name, args] : cases) {
    auto answered = call(name, {{"args", args}});
    ASSERT_FALSE(answered.ok()) << name;
    EXPECT_EQ(answered.error(), "未找到主窗口") << name;
  }
  services_.background->wait_until_idle();
  // The refusal is told through the command's answer alone; no error event is sent besides.
  EXPECT_TRUE(host_->events().empty());
  EXPECT_TRUE(jobs_.started().empty());
}

}  // namespace
}  // namespace nolu::commands
