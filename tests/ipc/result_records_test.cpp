// The written forms of the result records and event payloads.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "ipc/command_records.h"
#include "ipc/json.h"
#include "ipc/media_records.h"
#include "ipc/record.h"
#include "ipc/result_records.h"

namespace nolu::ipc {
namespace {

// NaN stands here for a number that is not known. JSON has no such number, so the writers must
// turn it into null. NaN also compares unequal to itself, so these cases compare the written text
// or the optional read from it, not the double.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// MediaDetails has two written forms. write_text gives compact text with the keys in the record's
// own order, starting at path, while make_media_task_output wraps the details as a Json value
// under output_media, whose text starts with duration and then extension.
TEST(ResultRecords, MediaDetailsAndItsValueForm) {
  MediaDetails d;
  d.path = "/o/a.mp4";
  d.extension = "mp4";
  d.format_names = "mov,mp4,m4a,3gp,3g2,mj2";
  d.duration = kNaN;
  d.size = 1234;
  MediaStreamInfo s;
  s.index = 0;
  s.codec_type = "video";
  s.codec_name = "h264";
  // The word None is an ordinary string here and must come out quoted. Unset members such as width
  // come out as a bare null, so the two stay distinct.
  s.pix_fmt = "None";
  s.frame_rate = "29.97";
  d.streams.push_back(s);
  // This adds one empty tag map, which is written as [{}]. The entry must not be dropped for being
  // empty.
  d.stream_tags.push_back({});
  d.tags["title"] = "x";
  EXPECT_EQ(
      write_text(d),
      R"({"path":"/o/a.mp4","extension":"mp4","format_names":"mov,mp4,m4a,3gp,3g2,mj2","format_long_name":null,)"
      R"("duration":null,"size":1234,"streams":[{"index":0,"codec_type":"video","codec_name":"h264",)"
      R"("codec_long_name":null,"time_base":null,"pix_fmt":"None","width":null,"height":null,"frame_rate":"29.97",)"
      R"("channels":null,"sample_rate":null,"bit_rate":null,"bit_depth":null,"bits_per_sample":null}],)"
      R"("tags":{"title":"x"},"stream_tags":[{}]})");
  d.duration = 2.5;
  Json output = make_media_task_output(d);
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // this prefix.
  EXPECT_EQ(write_json(output).rfind(R"({"output_media":{"duration":2.5,"extension":"mp4",)", 0), 0u)
      << write_json(output);
  EXPECT_EQ(media_task_output_size(output), 1234);
  EXPECT_EQ(media_task_output_duration(output), 2.5);
  d.duration = kNaN;
  Json no_duration = make_media_task_output(d);
  // The duration key stays in the object and holds null, and the reader below turns that null into
  // an empty optional.
  EXPECT_TRUE(no_duration["output_media"]["duration"].is_null());
  EXPECT_EQ(media_task_output_duration(no_duration), std::nullopt);
  // An object without output_media is not an error for the size reader, which answers with an
  // empty optional.
  EXPECT_EQ(media_task_output_size(Json::object()), std::nullopt);
}

// With no details set, the details object holds just its kind. Once a concrete alternative is
// assigned, a nested details member with that alternative's fields follows the kind.
TEST(ResultRecords, ProbeForms) {
  MediaProbe probe;
  probe.kind = "unknown";
  probe.base.path = "/a";
  EXPECT_EQ(write_text(probe), R"({"kind":"unknown","base":{"path":"/a","extension":"","size":0,"format_name":null,)"
                               R"("format_long_name":null,"duration":null,"tags":{}},"details":{"kind":"unknown"}})");
  AudioProbeDetails audio;
  audio.channels = 2;
  ProbeStreamInfo stream;
  stream.stream.codec_type = "audio";
  stream.stream.codec_name = "aac";
  audio.streams.push_back(stream);
  probe.details.details = audio;
  // The outer kind is a separate string that does not follow the details, so it is set from them
  // here. Without this line the text would say unknown outside and audio inside.
  probe.kind = std::string(probe.details.kind());
  std::string text = write_text(probe);
  EXPECT_NE(
      text.find(R"("details":{"kind":"audio","details":{"primary_audio_stream_index":null,"codec":null,"channels":2,)"),
      std::string::npos)
      << text;
  // tags follows bits_per_sample with no closing brace between them, which shows that the inner
  // stream's fields are written flat into the same object as the tags.
  EXPECT_NE(text.find(R"("bits_per_sample":null,"tags":{}}]}})"), std::string::npos) << text;
  auto back = read_text<MediaProbe>(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, probe);
}

// Key style belongs to each record: some use camelCase, others snake_case, and readers of the text
// depend on the exact spelling and order. An unset optional is still written, as null.
TEST(ResultRecords, CamelCaseAndFixedKeyOrders) {
  // The members are filled by position. The four sizes differ, so a swapped pair in the record or
  // in its writer would change the text.
  ThumbnailResult thumb{"/t/a.jpg", std::nullopt, 160, 90, 1920, 1080};
  MediaThumbnailPayload payload{"r1", thumb, std::nullopt};
  EXPECT_EQ(write_text(payload),
            R"({"requestId":"r1","result":{"thumbnailPath":"/t/a.jpg","dataUrl":null,"width":160,"height":90,)"
            R"("sourceWidth":1920,"sourceHeight":1080},"error":null})");
  MediaCard card;
  card.probe.kind = "unknown";
  EXPECT_NE(write_text(card).find(R"(,"thumbnail":null})"), std::string::npos);
  EXPECT_EQ(write_text(HardwareEncoderSupport{true, false, false}),
            R"({"h264_hardware":true,"hevc_hardware":false,"prores_hardware":false})");
  EXPECT_EQ(write_text(UpdaterGuardStatus{false, 3, std::nullopt}),
            R"({"shouldForceUpdate":false,"effectiveFailCount":3,"lastSuccessAtMs":null})");
  EXPECT_EQ(write_text(SelfCheckReport{true, std::nullopt}), R"({"fs_permission":true,"fs_error":null})");
  EXPECT_EQ(write_text(WebPlaybackPreparation{"/v/a.mp4", false, "native-compatible: container=mp4"}),
            R"({"playPath":"/v/a.mp4","prepared":false,"reason":"native-compatible: container=mp4"})");
  // Volume is a float and must be written with its own shortest digits. Widened to double first,
  // 0.8f would print as about 0.800000012. A whole double such as 3.0 keeps its fraction.
  EXPECT_EQ(write_text(AudioPlayerStateUpdate{"p1", kNaN, 3.0, "playing", 0.8f}),
            R"({"instance_id":"p1","position":null,"duration":3.0,"state":"playing","volume":0.8})");
  EXPECT_EQ(write_text(AudioFileInfo{kNaN, "unknown", "/a", 5}),
            R"({"duration":null,"format":"unknown","path":"/a","size":5})");
  // The same record through the Json value gives the same key order, since duration, format, path,
  // size is already alphabetical.
  EXPECT_EQ(write_json(write_value(AudioFileInfo{1.5, "mp3", "/a.mp3", 5})),
            R"({"duration":1.5,"format":"mp3","path":"/a.mp3","size":5})");
  MediaTaskEvent event{"t", "compress-video", "video", "progress", 12.5, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(
      write_text(event),
      R"({"task_id":"t","task_type":"compress-video","file_type":"video","event_type":"progress","progress":12.5,)"
      R"("output_path":null,"output_size":null,"error_message":null})");
}

// An unfinished item has finished_at 0, not null, while its unset output fields are null. The
// created_at value does not fit in 32 bits, so it also checks that the full number is kept.
TEST(ResultRecords, HistoryEntries) {
  TaskHistoryItem item;
  item.id = "t";
  item.task_type = "compress-image";
  item.media_type = "image";
  item.status = "processing";
  item.input_path = "/a.png";
  item.created_at = 1700000000000;
  std::string history = write_text(item);
  EXPECT_EQ(
      history,
      R"({"id":"t","task_type":"compress-image","media_type":"image","status":"processing","input_path":"/a.png",)"
      R"("output_path":null,"output_size":null,"output_duration":null,"title":null,"thumbnail":null,)"
      R"("created_at":1700000000000,"finished_at":0,"error_message":null})");
  MyFileItem file{item, false};
  // The item's fields are written flat, with is_favorite last. The expected text is the history
  // text without its closing brace, plus the extra member and a new brace.
  EXPECT_EQ(write_text(file), history.substr(0, history.size() - 1) + R"(,"is_favorite":false})");
  EXPECT_EQ(write_text(std::vector<MyFileItem>{}), "[]");
}

TEST(CommandRecords, InputsAndTokenReply) {
  // access_token is the one field this reply has to supply. The unknown scope key is dropped, and
  // the other fields become null when written again.
  auto token = read_text<AuthTokenResponse>(R"({"access_token":"a","scope":"x"})");
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(write_text(*token),
            R"({"access_token":"a","refresh_token":null,"expires_in":null,"token_type":null,"id_token":null})");
  auto bad = read_text<AuthTokenResponse>(R"({"refresh_token":"r"})");
  ASSERT_FALSE(bad.ok());
  // Column 21 is the closing brace of the 21-character input, the first point at which the field
  // is known to be missing.
  EXPECT_EQ(token_response_parse_error(bad.error()),
            "[PARSE] Parse token response failed: missing field `access_token` at line 1 column 21");
  auto log = read_value<ClientLogInput>(
      *parse_command_args(R"({"level":"error","category":"TypeError","message":"m","meta":[1,{"b":2}]})"));
  ASSERT_TRUE(log.ok()) << log.error();
  // meta takes arbitrary JSON and must come back unchanged, nested object included.
  EXPECT_EQ(write_json(*log->meta), R"([1,{"b":2}])");
  auto preview = read_value<std::optional<PreviewSize>>(*parse_command_args("[640,360]"));
  ASSERT_TRUE(preview.ok());
  // The first star opens the read result and the second the optional inside it. The extra
  // parentheses keep the macro from splitting its arguments at the comma in the braces.
  EXPECT_EQ(**preview, (PreviewSize{640, 360}));
  auto absent = read_value<std::optional<ThumbnailOptions>>(Json(nullptr));
  // A null read as an optional is a success holding nothing, so ok() and has_value() answer
  // different questions.
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());
  auto fit = read_value<ThumbnailOptions>(*parse_command_args(R"({"fitMode":"cover"})"));
  ASSERT_TRUE(fit.ok());
  EXPECT_EQ(fit->fit_mode, "cover");
  EXPECT_FALSE(fit->width);
  auto single = read_text<SingleInstancePayload>(R"({"args":["app.exe","--x"],"cwd":"C:/work","extra":1})");
  ASSERT_TRUE(single.ok());
  EXPECT_EQ(single->args.size(), 2u);
}

// Reading from a value gives errors without a line and column, since there is no text to point
// into. Conversions are strict: 5.0 is refused for an integer although it is whole, while the
// integer 1 is accepted for a float.
TEST(CommandRecords, PrimitiveArgumentsReadFromAValue) {
  EXPECT_EQ(read_value<std::uint32_t>(Json(5.0)).error(), "invalid type: floating point `5.0`, expected u32");
  EXPECT_EQ(read_value<std::optional<std::uint32_t>>(Json(nullptr))->has_value(), false);
  EXPECT_EQ(read_value<float>(Json(1)).value(), 1.0f);
  EXPECT_EQ(read_value<double>(Json("1")).error(), "invalid type: string \"1\", expected f64");
  // The error describes the bad element alone and does not give its index.
  EXPECT_EQ(read_value<std::vector<std::string>>(Json::array({"a", 1})).error(),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read_value<bool>(Json(0)).error(), "invalid type: integer `0`, expected a boolean");
  // The number is 2^64-1, above the signed maximum of 9223372036854775807. The kind is right but
  // the range is not, hence invalid value instead of invalid type.
  EXPECT_EQ(read_value<std::int64_t>(Json(18446744073709551615ull)).error(),
            "invalid value: integer `18446744073709551615`, expected i64");
  EXPECT_EQ(read_value<std::string>(Json(nullptr)).error(), "invalid type: null, expected a string");
}

}  // namespace
}  // namespace nolu::ipc
