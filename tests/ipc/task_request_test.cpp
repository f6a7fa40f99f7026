// The media task request: submitted as a value, written as the stored text, read back.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "ipc/json.h"
#include "ipc/record.h"
#include "ipc/task_records.h"

namespace nolu::ipc {
namespace {

// Payloads as the pages send them (keys of other records included, which are dropped).
struct Payload {
  // A label for failure messages. It need not equal the type in the JSON, as the two watermark
  // entries show.
  const char* name;
  // The complete request text. Line breaks inside these raw strings fall between members, where
  // JSON allows whitespace.
  const char* json;
};

// The order matters, because later tests pick entries by index: 0 is convert-to-video, 1 the text
// watermark and 7 compress-audio. Add new payloads at the end, or update those indexes too.
const Payload kPagePayloads[] = {
    {"convert-to-video",
     R"({"type":"convert-to-video","args":{"task_id":"4f1c9a57-2c3e-4d9b-9a51-0b1f4e7c2d10",
       "input_path":"/home/u/Videos/clip.mov","format":"mp4","video_encoder":"h264","resolution":"1920x1080",
       "frame_rate":"29.97","video_bitrate":5000,"rc_mode":"cbr","min_bitrate":5000,"max_bitrate":5000,
       "color_space":"rec709","color_range":"limited",
       "audio_tracks":[{"source_stream_index":1,"codec":"aac","sample_rate":48000,"channels":2,"bitrate":128}],
       "output_path":"/home/u/Videos/out/clip.mp4","use_hardware_acceleration":false,"use_ultra_fast_speed":false}})"},
    {"watermark (text)",
     R"({"type":"watermark","args":{"task_id":"w-1","input_path":"/v/a.mp4","input_file_type":"video","format":"mp4",
       "output_path":"/out/a_watermarked.mp4","watermark":{"text":{"content":"© Nolu 中文","font_path":"/opt/nolu/NotoSansSC-Regular.otf",
       "rotation":0,"font_size":24,"color":"#FFFFFF","opacity":0.5,"x":"(W-w)/2","y":"(H-h)/2","anchor":"c",
       "offset_x":12.34,"offset_y":-5.5,"offset_unit":"px"}}}})"},
    {"watermark (image)",
     R"({"type":"watermark","args":{"task_id":"w-2","input_path":"/p/pic.png","input_file_type":"image","format":"png",
       "output_path":"/out/pic_watermarked.png","watermark":{"image":{"path":"/p/logo.png","rotation":-15,"scale":0.8,
       "opacity":0.8,"x":"W-w-10","y":"H-h-10","anchor":"br","offset_x":10,"offset_y":10,"offset_unit":"px",
       "size_mode":"video_width_ratio","size_value":0.8}}}})"},
    {"convert-to-audio",
     R"({"type":"convert-to-audio","args":{"task_id":"a-1","input_path":"/m/song.flac","format":"mp3",
       "audio_tracks":[{"source_stream_index":0,"codec":"libmp3lame","sample_rate":44100,"channels":2,"bitrate":128}],
       "output_path":"/out/song.mp3","use_hardware_acceleration":true,"use_ultra_fast_speed":false,"video_encoder":"h264"}})"},
    {"convert-to-image",
     R"({"type":"convert-to-image","args":{"task_id":"i-1","input_path":"/p/a.heic","format":"jpg","image_encoder":"mjpeg",
       "output_path":"/out/a.jpg","width":1024,"height":768,"use_hardware_acceleration":false,"use_ultra_fast_speed":false}})"},
    {"convert-to-animated-image",
     R"({"type":"convert-to-animated-image","args":{"task_id":"g-1","input_path":"/v/clip.mp4","format":"gif",
       "output_path":"/out/clip.gif","image_encoder":"gif","width":480,"height":270,"frame_rate":"12","quality":80,
       "loop_count":0,"colors":256,"dpi":72,"color_mode":"RGB","preserve_transparency":true,"preserve_extensions":false,
       "sharpen":true,"denoise":false}})"},
    {"compress-video",
     R"({"type":"compress-video","args":{"task_id":"cv-1","input_path":"/v/big.mp4","output_path":"/out/big.mp4",
       "codec":"h264","preset":"medium","frame_rate":"30","keyframe_interval":250,"bitrate":1500,"ratio":30,
       "quality":70,"format":"mp4","resolution":"1280x720","color_depth":10,"remove_audio":false,
       "audio_tracks":[{"source_stream_index":1,"codec":"aac","bitrate":96,"sample_rate":44100,"channels":2,"bit_depth":16}],
       "use_hardware_acceleration":false,"use_ultra_fast_speed":true}})"},
    {"compress-audio",
     R"({"type":"compress-audio","args":{"task_id":"ca-1","input_path":"/m/a.wav","output_path":"/out/a.mp3","format":"mp3",
       "codec":"libmp3lame","bitrate":128,"sample_rate":44100,"channels":2,"bit_depth":16,"silence_threshold":-40,
       "volume_gain":6,"remove_silence":true,"ratio":50,"use_hardware_acceleration":false,"use_ultra_fast_speed":false}})"},
    {"compress-image",
     R"({"type":"compress-image","args":{"task_id":"ci-1","input_path":"/p/a.png","output_path":"/out/a.webp","quality":80,
       "format":"webp","width":800,"height":600,"color_mode":"RGB","strip_metadata":true,"keep_transparency":true,
       "dpi":300,"crop_whitespace":false,"ratio":40,"frame_rate":"10"}})"},
    {"convert-denoise",
     R"({"type":"convert-denoise","args":{"task_id":"d-1","input_path":"/m/voice.m4a","input_file_type":"audio",
       "output_path":"/out/voice_denoise.m4a","format":"m4a","engine":"ffmpeg","use_hardware_acceleration":false,
       "use_ultra_fast_speed":false,"filter":{"remove_low":true,"remove_high":true,"fft_denoise":true,"noise_gate":true,
       "low_cutoff_hz":120,"high_cutoff_hz":8000,"fft_nr":12,"fft_nf":-25,"gate_threshold":0.015,"gate_ratio":2.5,
       "gate_attack_ms":20,"gate_release_ms":250}}})"},
};

// The smallest request of each type: only the required fields.
const Payload kMinimalPayloads[] = {
    {"convert-to-audio", R"({"type":"convert-to-audio","args":{"task_id":"t","input_path":"i","format":"mp3"}})"},
    {"convert-to-video", R"({"type":"convert-to-video","args":{"task_id":"t","input_path":"i"}})"},
    {"convert-to-image", R"({"type":"convert-to-image","args":{"input_path":"i","format":"png"}})"},
    {"convert-to-animated-image",
     R"({"type":"convert-to-animated-image","args":{"task_id":"t","input_path":"i","format":"gif"}})"},
    {"compress-video", R"({"type":"compress-video","args":{"task_id":"t","input_path":"i","output_path":"o"}})"},
    {"compress-audio", R"({"type":"compress-audio","args":{"task_id":"t","input_path":"i","output_path":"o"}})"},
    {"compress-image", R"({"type":"compress-image","args":{"task_id":"t","input_path":"i","output_path":"o"}})"},
    {"watermark", R"({"type":"watermark","args":{"task_id":"t","input_path":"i"}})"},
    {"convert-denoise", R"({"type":"convert-denoise","args":{"task_id":"t","input_path":"i"}})"},
};

// Counts the nulls that are direct members of args. Nulls deeper down, such as those inside an
// audio track, are not counted. The parse result is used unchecked, so the caller must pass text
// that parses and has an args object.
int count_nulls_in_args(const std::string& stored) {
  auto value = parse_json_text(stored);
  int n = 0;
  for (const auto& [key, member] : (*value)["args"].items()) n += member.is_null() ? 1 : 0;
  return n;
}

// Takes one payload from page text to request, to stored text and back, and requires the same
// request and the same text at the end. It returns void because the ASSERT macros need that. A
// failed ASSERT leaves this helper only, so the calling loop goes on to the next payload.
void expect_round_trip(const Payload& p) {
  // Adds the payload's label to failures raised in this scope. Without it, a failure in the shared
  // helper would not tell which payload caused it.
  SCOPED_TRACE(p.name);
  auto submitted = parse_command_args(p.json);
  ASSERT_TRUE(submitted.ok()) << submitted.error();
  auto request = read_value<MediaTaskRequest>(*submitted);
  ASSERT_TRUE(request.ok()) << request.error();
  // Compares with the type string the page sent, so a request read as the wrong type fails here
  // even if it would round-trip consistently.
  EXPECT_EQ(task_type(*request), (*submitted)["type"].get<std::string>());
  auto stored = write_media_task_request(*request);
  ASSERT_TRUE(stored.ok()) << stored.error();
  // The stored text must start with type and then args. An object with sorted keys would put args
  // first, so this also fixes the order of the writer.
  EXPECT_EQ(stored->rfind("{\"type\":\"" + std::string(task_type(*request)) + "\",\"args\":{", 0), 0u) << *stored;
  auto back = parse_media_task_request(*stored);
  ASSERT_TRUE(back.ok()) << back.error() << "\n" << *stored;
  // Equality is checked against the request as first read, not against the page's JSON, because
  // unknown keys have been dropped by then.
  EXPECT_EQ(*back, *request);
  // Writing the reread request must reproduce the stored text exactly. It also shows that the
  // plain writer and the checked writer agree on these payloads.
  EXPECT_EQ(write_text(*back), *stored);
  // The value path and the text path read the same request from the same text.
  auto from_text = read_text<MediaTaskRequest>(p.json);
  ASSERT_TRUE(from_text.ok()) << from_text.error();
  EXPECT_EQ(*from_text, *request);
}

TEST(MediaTaskRequest, PagePayloadsRoundTrip) {
  for (const auto& p : kPagePayloads) expect_round_trip(p);
}

TEST(MediaTaskRequest, MinimalRequestsRoundTripWithEveryOptionalNull) {
  // Entry i belongs to kMinimalPayloads[i], so both lists must change together. A new optional
  // field directly in an args record raises its number. For example, compress-audio has 11:
  // input_file_type, plus codec, bitrate, sample_rate, channels, bit_depth, quality, format,
  // remove_silence, silence_threshold and volume_gain. Entries 1 and 7 are both 32 because
  // convert-to-video and watermark share VideoConversionArgs.
  const int expected_nulls[] = {11, 32, 16, 16, 15, 11, 11, 32, 7};
  int i = 0;
  for (const auto& p : kMinimalPayloads) {
    expect_round_trip(p);
    auto request = read_value<MediaTaskRequest>(*parse_command_args(p.json));
    // Checked again because a fatal failure inside expect_round_trip does not stop this loop, and
    // the next line dereferences the request.
    ASSERT_TRUE(request.ok());
    EXPECT_EQ(count_nulls_in_args(*write_media_task_request(*request)), expected_nulls[i]) << p.name;
    ++i;
  }
}

TEST(MediaTaskRequest, WrittenFormsOfThePagePayloads) {
  auto request = read_value<MediaTaskRequest>(*parse_command_args(kPagePayloads[1].json));
  ASSERT_TRUE(request.ok());
  // A watermark request carries the same args type as a video conversion, so the variant alone
  // cannot tell them apart and the type member decides. The reference points into request, which
  // must outlive it.
  const auto& args = std::get<VideoConversionArgs>(request->args);
  EXPECT_EQ(request->type, MediaTaskType::kWatermark);
  EXPECT_EQ(task_id(*request), "w-1");
  std::string stored = *write_media_task_request(*request);
  // Float fields are written with a fraction even when the page sent integers: rotation 0 becomes
  // 0.0 and font_size 24 becomes 24.0. 12.34 must not pick up extra digits from widening, and the
  // non-ASCII text stays as it is instead of being escaped. The absent image is an explicit null,
  // and the two closing braces show that watermark is the last member of args.
  EXPECT_NE(
      stored.find(R"("watermark":{"text":{"content":"© Nolu 中文","font_path":"/opt/nolu/NotoSansSC-Regular.otf",)"
                  R"("rotation":0.0,"font_size":24.0,"color":"#FFFFFF","opacity":0.5,"x":"(W-w)/2","y":"(H-h)/2",)"
                  R"("anchor":"c","offset_x":12.34,"offset_y":-5.5,"offset_unit":"px"},"image":null}})"),
      std::string::npos)
      << stored;
  EXPECT_TRUE(args.watermark->text.has_value());

  auto audio = read_value<MediaTaskRequest>(*parse_command_args(kPagePayloads[7].json));
  std::string audio_text = *write_media_task_request(*audio);
  // The keys follow the record's order, not the page's, which sent format before codec. Bitrate is
  // a float and gains a fraction, 128 to 128.0, while sample_rate stays an integer. The encoding
  // fields sit directly in args, and quality, which the page did not send, is null.
  EXPECT_NE(audio_text.find(R"("output_path":"/out/a.mp3","codec":"libmp3lame","bitrate":128.0,"sample_rate":44100,)"
                            R"("channels":2,"bit_depth":16,"quality":null,"format":"mp3","remove_silence":true,)"
                            R"("silence_threshold":-40.0,"volume_gain":6.0})"),
            std::string::npos)
      << audio_text;
  // The page sent a ratio of 50, but this record has no such field, so it is dropped. The search
  // covers the whole text, so a new key such as duration, which contains these letters, would also
  // make it fail.
  EXPECT_EQ(audio_text.find("ratio"), std::string::npos);

  auto video = read_value<MediaTaskRequest>(*parse_command_args(kPagePayloads[0].json));
  std::string video_text = *write_media_task_request(*video);
  // Each track is written in full. The page gave five fields, so bit_depth, quality and
  // filter_spec appear as null, and bitrate moves ahead of sample_rate.
  EXPECT_NE(video_text.find(R"("audio_tracks":[{"source_stream_index":1,"codec":"aac","bitrate":128.0,)"
                            R"("sample_rate":48000,"channels":2,"bit_depth":null,"quality":null,"filter_spec":null}])"),
            std::string::npos)
      << video_text;
}

TEST(MediaTaskRequest, TasksListReadsFromAValue) {
  // An empty array is a valid list with no tasks, not an error.
  auto empty = read_value<std::vector<MediaTaskRequest>>(Json::array());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  // An object is refused even when empty. The message has no line or column because the input is a
  // value, not text.
  auto not_list = read_value<std::vector<MediaTaskRequest>>(Json::object());
  ASSERT_FALSE(not_list.ok());
  EXPECT_EQ(not_list.error(), "invalid type: map, expected a sequence");
  // Entries 0 and 8 are convert-to-audio and convert-denoise, so one list mixes two args types.
  // The check on the second element's type also shows that order is kept.
  Json both =
      Json::array({*parse_command_args(kMinimalPayloads[0].json), *parse_command_args(kMinimalPayloads[8].json)});
  auto list = read_value<std::vector<MediaTaskRequest>>(both);
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].type, MediaTaskType::kConvertDenoise);
}

// Covers the difference between the two writers: write_media_task_request fails on a non-finite
// required float, while write_text puts null in its place. Code that stores a request must use the
// first one and check its result.
TEST(MediaTaskRequest, NonFiniteRequiredFloatIsRefusedWhenWritten) {
  // font_size 1e39 reads as +inf; written it would be null and the stored row could never be read back.
  const char* submitted =
      R"({"type":"watermark","args":{"task_id":"t","input_path":"i","watermark":{"text":{"content":"c",)"
      R"("font_size":1e39,"color":"#FFFFFF","opacity":0.5,"x":"0","y":"0"}}}})";
  auto request = read_value<MediaTaskRequest>(*parse_command_args(submitted));
  // Reading succeeds because 1e39 is a valid number and fits a double. It exceeds the float
  // maximum of about 3.4e38 and becomes infinity in the float field, so the problem is reported
  // when writing.
  ASSERT_TRUE(request.ok()) << request.error();
  auto stored = write_media_task_request(*request);
  ASSERT_FALSE(stored.ok());
  // The message names both the field and the record holding it, since the same field name could
  // occur in several records.
  EXPECT_EQ(stored.error(), "non-finite value in required float field `font_size` of TextWatermark");
  // The plain writer still writes null, and that text fails to read with the normal error.
  std::string text = write_text(*request);
  auto back = parse_media_task_request(text);
  ASSERT_FALSE(back.ok());
  // Only the start is compared, because the column depends on the length of everything written
  // before font_size.
  EXPECT_EQ(back.error().rfind("invalid type: null, expected f32 at line 1 column", 0), 0u) << back.error();
  // A non-finite optional float is fine: it reads back as absent.
  auto args = std::get<VideoConversionArgs>(request->args);
  // args is a copy, so request keeps its infinity. The required font_size must be finite first, or
  // its refusal would hide how the optional field behaves.
  args.watermark->text->font_size = 24;
  args.watermark->text->offset_x = std::numeric_limits<float>::infinity();
  // The edited args need a new request, built through the same pairing of type and args that the
  // last test checks.
  auto ok = write_media_task_request(*make_media_task_request(MediaTaskType::kWatermark, args));
  ASSERT_TRUE(ok.ok()) << ok.error();
  // The infinite offset_x was written as null, and null reads as an empty optional. The value is
  // therefore lost on the round trip, although the write reported success.
  EXPECT_FALSE(std::get<VideoConversionArgs>(parse_media_task_request(*ok)->args).watermark->text->offset_x);
}

TEST(MediaTaskRequest, TagHelpersAndDiagnosticText) {
  EXPECT_EQ(task_type_text(MediaTaskType::kConvertToAnimatedImage), "convert-to-animated-image");
  EXPECT_EQ(task_type_from_text("watermark"), MediaTaskType::kWatermark);
  // Tags match by exact case, and an unknown tag gives an empty optional instead of a default
  // type.
  EXPECT_EQ(task_type_from_text("Watermark"), std::nullopt);
  // The type and the args alternative must belong together, so audio compression with video args
  // is refused. Watermark accepts VideoConversionArgs, even default-constructed ones.
  EXPECT_FALSE(make_media_task_request(MediaTaskType::kCompressAudio, VideoConversionArgs{}).ok());
  EXPECT_TRUE(make_media_task_request(MediaTaskType::kWatermark, VideoConversionArgs{}).ok());
  auto request = read_value<MediaTaskRequest>(*parse_command_args(kMinimalPayloads[5].json));
  std::string text = describe_media_task_request(*request);
  // The diagnostic text is not JSON and is not meant to be read back. It shows the record
  // structure, so encoding appears as a nested AudioEncodingParams although the stored form writes
  // those fields flat, and an absent value reads None instead of null. Only the start is compared,
  // up to the first encoding field.
  EXPECT_EQ(text.rfind("CompressAudio(AudioCompressionArgs { task_id: \"t\", input_path: \"i\", input_file_type: None, "
                       "output_path: \"o\", encoding: AudioEncodingParams { codec: None",
                       0),
            0u)
      << text;
}

}  // namespace
}  // namespace nolu::ipc
