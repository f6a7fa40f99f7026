// One table of reading errors across every record: each case names the record, the path
// (JSON text or parsed value), the input and the exact error text. On the text path a case
// without a position only fixes the text before " at line L column C".
#include <string>

#include <gtest/gtest.h>

#include "ipc/json.h"
#include "ipc/record_registry.h"

namespace nolu::ipc {
namespace {

// Selects the reader under test. kText hands the raw text to the record's from_text; kValue parses
// it with parse_command_args first and hands the result to from_value; kBoth does the two in turn
// with the same expected error. The paths differ where parsing loses something: a parsed value has
// no positions, no trailing characters and no repeated keys, so errors about those can arise just
// on the text path.
enum class Path { kText, kValue, kBoth };

// One row of the table. The texts are std::string and not const char*, because many rows are
// joined from pieces when the table is built.
struct ErrorCase {
  // Looked up with find_record_entry, so it must be spelled as registered. A name that is not
  // found stops the whole table, not just its own row.
  const char* record;
  // Use kBoth when the two readers agree but for the position. A repeated key needs separate rows:
  // with "task_id" given as "t" and later as 5, the text path reports a duplicate field, while the
  // value path sees the surviving 5 and reports a wrong type.
  Path path;
  // For kValue and kBoth this must be JSON that parse_command_args accepts, or the test stops
  // before the record is tried. Broken syntax, 1e400 and endless nesting therefore belong to kText
  // rows. Numbers keep their spelling's kind: 800.0 and 1e3 are refused by a u32 field as floating
  // point although they are whole, while -1 and 4294967296 (2 to the 32nd) are integers out of
  // range, which gives "invalid value" instead of "invalid type".
  std::string input;
  // Empty means the input must be read without error. A position may be given in kText rows; in a
  // kBoth row it would fail the value path, whose errors are compared whole. Example:
  // {"task_id":"t"} is 15 characters long, and the missing field is reported at column 15, the
  // closing brace, since no earlier point can tell that a key is absent.
  std::string error;
};

// Filler for array forms: nulls(3) gives "null,null,null", and zero or less gives an empty string.
// The array builders subtract the elements they fill themselves, so n there is the full length of
// the array.
std::string nulls(int n) {
  std::string out;
  // The comma goes before each element but the first, so the list can be set straight between
  // brackets.
  for (int i = 0; i < n; ++i) out += i == 0 ? "null" : ",null";
  return out;
}

// Arrays of n elements whose leading required texts are filled.
std::string video_conversion_array(int n) { return "[\"t\",\"i\"," + nulls(n - 2) + "]"; }
// n must be above 4, or the comma after "o" is left dangling. Rows take lengths on both sides of
// what a record holds: VideoCompressionArgs has 18 elements and is tried with 17 and 19,
// ImageCompressionArgs has 14 and is tried with 13 and 15. AudioCompressionArgs refuses an array
// as a wrong type, whatever its length.
std::string compression_array(int n) { return "[\"t\",\"i\",null,\"o\"," + nulls(n - 4) + "]"; }

// The names stand in a fixed order that is part of the expected text, so a new variant must be
// added here in its place. One row swaps the quoted name by cutting this string: the first 17
// characters end with the opening backtick, and the 16 characters of the name end at 33. Changing
// the name to another length means changing those two offsets too. It must also stay defined above
// kCases, which reads it while being initialized.
const std::string kUnknownVariant =
    "unknown variant `Convert-To-Video`, expected one of `convert-to-audio`, `convert-to-video`, `convert-to-image`, "
    "`convert-to-animated-image`, `compress-video`, `compress-audio`, `compress-image`, `watermark`, "
    "`convert-denoise`";
// Short arguments for rows whose error lies around them: a third element after the arguments, or a
// "type" given twice. Like the string above, it must be initialized before the table that uses it.
const std::string kImageArgs = R"({"task_id":"t","input_path":"i","output_path":"o"})";

// The order of checks shows where an input has two faults. In AudioTrackConfig a bad
// source_stream_index is reported before a bad bitrate, whichever comes first in the text. In
// AudioCompressionArgs a bad volume_gain wins over an earlier bad codec, and so does a missing
// input_path. For short arrays the reported length is not always the number of elements given:
// ImageConversionParams reports 1 for an empty array and 4 for two elements. Extra elements are
// "trailing characters" in text, but a length error in a parsed value.
const ErrorCase kCases[] = {
    // Missing and duplicate fields.
    {"VideoConversionArgs", Path::kBoth, R"({"task_id":"t"})", "missing field `input_path`"},
    {"VideoConversionArgs", Path::kText, R"({"task_id":"t"})", "missing field `input_path` at line 1 column 15"},
    {"VideoConversionArgs", Path::kBoth, R"({})", "missing field `task_id`"},
    {"VideoConversionArgs", Path::kText, R"({"task_id":"t","task_id":"u","input_path":"i"})",
     "duplicate field `task_id` at line 1 column 24"},
    {"VideoConversionArgs", Path::kText, R"({"x":1,"x":2,"task_id":"t","input_path":"i","Width":3,"width":4})", ""},
    {"VideoCompressionArgs", Path::kBoth, R"({"input_path":"i"})", "missing field `task_id`"},
    {"VideoCompressionArgs", Path::kBoth, R"({"task_id":"t","input_path":"i"})", "missing field `output_path`"},
    {"AudioConversionArgs", Path::kBoth, R"({"task_id":"t","input_path":"i"})", "missing field `format`"},
    {"AudioConversionArgs", Path::kBoth, R"({"task_id":"t","input_path":"i","format":null})",
     "invalid type: null, expected a string"},
    {"ImageConversionParams", Path::kBoth, R"({})", "missing field `input_path`"},
    {"ImageConversionParams", Path::kBoth, R"({"input_path":"i"})", "missing field `format`"},
    {"ImageConversionParams", Path::kBoth, R"({"input_path":"i","format":"png","output_path":null})",
     "invalid type: null, expected a string"},
    {"GifConversionArgs", Path::kBoth, R"({"input_path":"i","format":"gif"})", "missing field `task_id`"},
    {"TextWatermark", Path::kBoth, R"({"font_size":1,"color":"c","opacity":1,"y":"0"})", "missing field `content`"},
    {"TextWatermark", Path::kBoth, R"({"content":"c","color":"c","opacity":1,"x":"0"})", "missing field `font_size`"},
    {"ImageWatermark", Path::kBoth, R"({"scale":1,"opacity":1,"x":"0","y":"0"})", "missing field `path`"},
    {"AuthExchangeCodeInput", Path::kValue, R"({"tokenEndpoint":"e","client_id":"c"})", "missing field `clientId`"},
    {"AuthTokenResponse", Path::kText, R"({"token":"x"})", "missing field `access_token` at line 1 column 13"},
    {"ClientLogInput", Path::kValue, R"({"level":"error","message":"m"})", "missing field `category`"},
    {"PreviewSize", Path::kValue, R"({"width":640})", "missing field `height`"},
    // Wrong kinds, each form of U.
    {"VideoConversionArgs", Path::kBoth, R"({"task_id":"t","input_path":null})",
     "invalid type: null, expected a string"},
    {"VideoConversionArgs", Path::kBoth, R"({"task_id":"t","input_path":"i","crf":"28"})",
     "invalid type: string \"28\", expected u32"},
    {"VideoConversionArgs", Path::kBoth, R"({"task_id":"t","input_path":"i","video_bitrate":800.0})",
     "invalid type: floating point `800.0`, expected u32"},
    {"VideoConversionArgs", Path::kBoth, R"({"task_id":"t","input_path":"i","crf":1e3})",
     "invalid type: floating point `1000.0`, expected u32"},
    {"VideoConversionArgs", Path::kBoth, R"({"task_id":"t","input_path":"i","crf":-0})",
     "invalid type: floating point `-0.0`, expected u32"},
    {"VideoConversionArgs", Path::kBoth, R"({"task_id":"t","input_path":"i","frame_rate":30})",
     "invalid type: integer `30`, expected a string"},
    {"VideoConversionArgs", Path::kBoth, R"({"task_id":"t","input_path":"i","use_hardware_acceleration":"true"})",
     "invalid type: string \"true\", expected a boolean"},
    {"VideoConversionArgs", Path::kBoth, R"({"task_id":true,"input_path":"i"})",
     "invalid type: boolean `true`, expected a string"},
    {"VideoConversionArgs", Path::kBoth, R"({"task_id":"t","input_path":"i","audio_tracks":{}})",
     "invalid type: map, expected a sequence"},
    {"VideoConversionArgs", Path::kBoth, R"({"task_id":"t","input_path":"i","audio_tracks":[[0,"aac"]]})",
     "invalid type: sequence, expected struct AudioTrackConfig"},
    {"VideoConversionArgs", Path::kBoth, R"({"task_id":"t","input_path":"i","audio_tracks":[null]})",
     "invalid type: null, expected struct AudioTrackConfig"},
    {"VideoConversionArgs", Path::kValue, R"({"task_id":"t","input_path":"i","task_id":5})",
     "invalid type: integer `5`, expected a string"},
    {"VideoConversionArgs", Path::kBoth, R"({"task_id":"a\"b\\c\nd","input_path":5})",
     "invalid type: integer `5`, expected a string"},
    {"VideoConversionArgs", Path::kBoth, R"({"task_id":["a\"b"],"input_path":"i"})",
     "invalid type: sequence, expected a string"},
    {"VideoConversionArgs", Path::kBoth, R"("a\"b\\c\nd")",
     "invalid type: string \"a\\\"b\\\\c\\nd\", expected struct VideoConversionArgs"},
    {"VideoCompressionArgs", Path::kBoth, R"({"task_id":"t","input_path":"i","output_path":"o","bitrate":1500.0})",
     "invalid type: floating point `1500.0`, expected u32"},
    {"VideoCompressionArgs", Path::kBoth, R"({"task_id":"t","input_path":"i","output_path":"o","remove_audio":"true"})",
     "invalid type: string \"true\", expected a boolean"},
    {"VideoCompressionArgs", Path::kBoth, R"(5)", "invalid type: integer `5`, expected struct VideoCompressionArgs"},
    {"AudioCompressionArgs", Path::kBoth, compression_array(14),
     "invalid type: sequence, expected struct AudioCompressionArgs"},
    {"DenoiseMediaArgs", Path::kBoth, R"({"task_id":"t","input_path":"i","filter":"x"})",
     "invalid type: string \"x\", expected struct DenoiseFilterConfig"},
    {"WriteMetadataArgs", Path::kValue, R"({"input_path":"a","output_path":"b","metadata":{"a":1}})",
     "invalid type: integer `1`, expected a string"},
    {"WriteMetadataArgs", Path::kValue, R"({"input_path":"a","output_path":"b","metadata":{"a":null}})",
     "invalid type: null, expected a string"},
    {"ClientLogInput", Path::kValue, R"({"level":"e","category":"c","message":"m","timestamp":1.5})",
     "invalid type: floating point `1.5`, expected u64"},
    // Out of range.
    {"ThumbnailOptions", Path::kBoth, R"({"width":-1})", "invalid value: integer `-1`, expected u32"},
    {"ThumbnailOptions", Path::kBoth, R"({"width":4294967296})", "invalid value: integer `4294967296`, expected u32"},
    {"ThumbnailOptions", Path::kBoth, R"({"width":5.0})", "invalid type: floating point `5.0`, expected u32"},
    {"VideoConversionArgs", Path::kBoth, R"({"task_id":"t","input_path":"i","gop_size":-1})",
     "invalid value: integer `-1`, expected u32"},
    {"ImageConversionParams", Path::kBoth, R"({"input_path":"i","format":"gif","loop_count":2147483648})",
     "invalid value: integer `2147483648`, expected i32"},
    {"ImageConversionParams", Path::kBoth, R"({"input_path":"i","format":"gif","loop_count":-2147483649})",
     "invalid value: integer `-2147483649`, expected i32"},
    {"GifConversionArgs", Path::kBoth, R"({"task_id":"t","input_path":"i","format":"gif","loop_count":1.0})",
     "invalid type: floating point `1.0`, expected i32"},
    {"AuthTokenResponse", Path::kText, R"({"access_token":"a","expires_in":-1})",
     "invalid value: integer `-1`, expected u64 at line 1 column 35"},
    {"AudioTrackConfig", Path::kBoth, R"({"source_stream_index":-1,"bitrate":"x"})",
     "invalid value: integer `-1`, expected usize"},
    {"AudioTrackConfig", Path::kBoth, R"({"bitrate":"x","source_stream_index":-1})",
     "invalid value: integer `-1`, expected usize"},
    {"AudioTrackConfig", Path::kBoth, R"({"source_stream_index":1.5})",
     "invalid type: floating point `1.5`, expected usize"},
    {"AudioTrackConfig", Path::kBoth, R"({"source_stream_index":"1"})", "invalid type: string \"1\", expected usize"},
    {"AudioTrackConfig", Path::kBoth, R"({"bitrate":"x"})", "invalid type: string \"x\", expected f32"},
    {"AudioTrackConfig", Path::kText, R"({"bitrate":"x"})",
     "invalid type: string \"x\", expected f32 at line 1 column 15"},
    {"AudioTrackConfig", Path::kBoth, R"({"sample_rate":44100.0})",
     "invalid type: floating point `44100.0`, expected u32"},
    {"AudioTrackConfig", Path::kText, R"({"codec":"aac","codec":"mp3"})", "duplicate field `codec`"},
    {"AudioTrackConfig", Path::kText, R"({"source_stream_index":1,"source_stream_index":2})",
     "duplicate field `source_stream_index`"},
    // Flattened error order: outer member errors, then missing fields, then encoding keys.
    {"AudioCompressionArgs", Path::kBoth, R"({"task_id":"t","output_path":"o.mp3","codec":5})",
     "missing field `input_path`"},
    {"AudioCompressionArgs", Path::kBoth, R"({"task_id":"t","input_path":"a.wav","output_path":"o.mp3","codec":5})",
     "invalid type: integer `5`, expected a string"},
    {"AudioCompressionArgs", Path::kBoth,
     R"({"codec":5,"task_id":"t","input_path":"a","output_path":"o","volume_gain":"x"})",
     "invalid type: string \"x\", expected f32"},
    // Array forms too short and too long.
    {"VideoConversionArgs", Path::kBoth, video_conversion_array(33),
     "invalid length 33, expected struct VideoConversionArgs with 34 elements"},
    {"VideoConversionArgs", Path::kValue, video_conversion_array(35),
     "invalid length 35, expected fewer elements in array"},
    {"VideoConversionArgs", Path::kText, video_conversion_array(35), "trailing characters"},
    {"VideoConversionArgs", Path::kBoth, "[" + nulls(34) + "]", "invalid type: null, expected a string"},
    {"VideoCompressionArgs", Path::kBoth, compression_array(17),
     "invalid length 17, expected struct VideoCompressionArgs with 18 elements"},
    {"VideoCompressionArgs", Path::kValue, compression_array(19),
     "invalid length 19, expected fewer elements in array"},
    {"AudioConversionArgs", Path::kValue, "[\"t\",\"i\",null,null,\"mp3\"," + nulls(8) + "]",
     "invalid length 13, expected struct AudioConversionArgs with 14 elements"},
    {"AudioConversionArgs", Path::kValue, "[\"t\",\"i\",null,null,\"mp3\"," + nulls(10) + "]",
     "invalid length 15, expected fewer elements in array"},
    {"DenoiseMediaArgs", Path::kValue, "[\"t\",\"i\"," + nulls(6) + "]",
     "invalid length 8, expected struct DenoiseMediaArgs with 9 elements"},
    {"DenoiseMediaArgs", Path::kValue, "[\"t\",\"i\"," + nulls(8) + "]",
     "invalid length 10, expected fewer elements in array"},
    {"DenoiseFilterConfig", Path::kValue, "[" + nulls(11) + "]",
     "invalid length 11, expected struct DenoiseFilterConfig with 12 elements"},
    {"ImageCompressionArgs", Path::kValue, compression_array(13),
     "invalid length 13, expected struct ImageCompressionArgs with 14 elements"},
    {"ImageCompressionArgs", Path::kValue, compression_array(15),
     "invalid length 15, expected fewer elements in array"},
    {"ImageConversionParams", Path::kBoth, "[]",
     "invalid length 1, expected struct ImageConversionParams with 20 elements"},
    {"ImageConversionParams", Path::kBoth, R"(["t"])",
     "invalid length 1, expected struct ImageConversionParams with 20 elements"},
    {"ImageConversionParams", Path::kBoth, R"(["t","i"])",
     "invalid length 4, expected struct ImageConversionParams with 20 elements"},
    {"ImageConversionParams", Path::kBoth, R"(["t","i",null,"o"])",
     "invalid length 4, expected struct ImageConversionParams with 20 elements"},
    {"ImageConversionParams", Path::kBoth, R"(["t","i",null,"o",1])",
     "invalid length 5, expected struct ImageConversionParams with 20 elements"},
    {"ImageConversionParams", Path::kBoth, R"(["t","i",null,"o",1,2])",
     "invalid length 6, expected struct ImageConversionParams with 20 elements"},
    {"ImageConversionParams", Path::kValue, R"(["t","i",null,"o",1,2,"png",)" + nulls(14) + "]",
     "invalid length 21, expected fewer elements in array"},
    {"GifConversionArgs", Path::kBoth, "[]", "invalid length 0, expected struct GifConversionArgs with 19 elements"},
    {"GifConversionArgs", Path::kBoth, R"(["t"])",
     "invalid length 1, expected struct GifConversionArgs with 19 elements"},
    {"GifConversionArgs", Path::kBoth, R"(["t","i"])",
     "invalid length 2, expected struct GifConversionArgs with 19 elements"},
    {"GifConversionArgs", Path::kBoth, R"(["t","i",null])",
     "invalid length 4, expected struct GifConversionArgs with 19 elements"},
    {"GifConversionArgs", Path::kBoth, R"(["t","i",null,null])",
     "invalid length 4, expected struct GifConversionArgs with 19 elements"},
    {"GifConversionArgs", Path::kValue, R"(["t","i",null,null,"gif",)" + nulls(15) + "]",
     "invalid length 20, expected fewer elements in array"},
    {"WatermarkConfig", Path::kBoth, "[]", "invalid length 0, expected struct WatermarkConfig with 2 elements"},
    {"WatermarkConfig", Path::kValue, "[null,null,null]", "invalid length 3, expected fewer elements in array"},
    {"WatermarkConfig", Path::kText, "[null,null,null]", "trailing characters at line 1 column 12"},
    {"WatermarkConfig", Path::kText, "[null,null,]", "trailing comma at line 1 column 12"},
    {"TextWatermark", Path::kValue, "[\"c\",null,null,24,\"#fff\",0.5,\"0\",\"0\",null,null,null]",
     "invalid length 11, expected struct TextWatermark with 12 elements"},
    {"ImageWatermark", Path::kValue, "[\"p\"]", "invalid length 1, expected struct ImageWatermark with 12 elements"},
    {"AudioEncodingParams", Path::kValue, R"(["aac",128,48000,2,16])",
     "invalid length 5, expected struct AudioEncodingParams with 6 elements"},
    {"PreviewSize", Path::kValue, "[640]", "invalid length 1, expected struct PreviewSize with 2 elements"},
    {"SingleInstancePayload", Path::kText, R"({"args":["app"],"cwd":"C:/w"} {})",
     "trailing characters at line 1 column 31"},
    // The media task request.
    {"MediaTaskRequest", Path::kBoth, R"({"type":"convert-to-video"})", "missing field `args`"},
    {"MediaTaskRequest", Path::kBoth, R"({"args":{}})", "missing field `type`"},
    {"MediaTaskRequest", Path::kBoth, R"({"priority":1})", "missing field `type`"},
    {"MediaTaskRequest", Path::kBoth, R"({"type":"Convert-To-Video","args":{}})", kUnknownVariant},
    {"MediaTaskRequest", Path::kBoth, R"({"type":"metadata","args":{}})",
     kUnknownVariant.substr(0, 17) + "metadata" + kUnknownVariant.substr(33)},
    {"MediaTaskRequest", Path::kBoth, R"(["watermark"])",
     "invalid length 1, expected adjacently tagged enum MediaTaskRequest"},
    {"MediaTaskRequest", Path::kBoth, R"([])", "invalid length 0, expected adjacently tagged enum MediaTaskRequest"},
    {"MediaTaskRequest", Path::kValue, R"(["compress-image",)" + kImageArgs + ",1]",
     "invalid length 3, expected fewer elements in array"},
    {"MediaTaskRequest", Path::kText, R"(["compress-image",)" + kImageArgs + ",1]", "trailing characters"},
    {"MediaTaskRequest", Path::kBoth, R"([5,{}])", "invalid type: integer `5`, expected variant identifier"},
    {"MediaTaskRequest", Path::kBoth, R"([{"compress-image":null},{}])",
     "invalid type: map, expected variant identifier"},
    {"MediaTaskRequest", Path::kBoth, R"(true)",
     "invalid type: boolean `true`, expected adjacently tagged enum MediaTaskRequest"},
    {"MediaTaskRequest", Path::kValue, R"({"type":5,"args":{}})", "invalid type: integer `5`, expected string or map"},
    {"MediaTaskRequest", Path::kText, R"({"type":5,"args":{}})", "expected value at line 1 column 9"},
    {"MediaTaskRequest", Path::kValue, R"({"type":{},"args":{}})",
     "invalid value: map, expected map with a single key"},
    {"MediaTaskRequest", Path::kValue, R"({"type":{"compress-video":null,"watermark":null},"args":{}})",
     "invalid value: map, expected map with a single key"},
    {"MediaTaskRequest", Path::kBoth, R"({"type":{"compress-video":1},"args":{}})",
     "invalid type: integer `1`, expected unit"},
    {"MediaTaskRequest", Path::kBoth, R"({"type":"compress-audio","args":[]})",
     "invalid type: sequence, expected struct AudioCompressionArgs"},
    {"MediaTaskRequest", Path::kText,
     R"({"type":"compress-image","args":)" + kImageArgs + R"(,"type":"compress-image"})", "duplicate field `type`"},
    {"MediaTaskRequest", Path::kText,
     R"({"args":)" + kImageArgs + R"(,"type":"compress-image","type":"compress-image"})", "duplicate field `type`"},
    {"MediaTaskRequest", Path::kText, R"({"args":{},"args":{},"type":"compress-image"})", "duplicate field `args`"},
    {"MediaTaskRequest", Path::kText, R"({"type":"compress-image","type":"compress-image","args":{}})",
     "duplicate field `type`"},
    // Kept aside ("args" before "type", always so for a value): over-long arrays say "in sequence".
    {"MediaTaskRequest", Path::kBoth, R"({"args":)" + compression_array(19) + R"(,"type":"compress-video"})",
     "invalid length 19, expected 18 elements in sequence"},
    {"MediaTaskRequest", Path::kText, R"({"type":"compress-video","args":)" + compression_array(19) + "}",
     "trailing characters"},
    // Records nested in the kept argument record keep their own over-long message.
    {"MediaTaskRequest", Path::kBoth,
     R"({"args":{"task_id":"t","input_path":"i","watermark":[null,null,null]},"type":"watermark"})",
     "invalid length 3, expected fewer elements in array"},
    {"MediaTaskRequest", Path::kBoth, R"({"args":["t","i",)" + nulls(31) + R"(,[null,null,null]],"type":"watermark"})",
     "invalid length 3, expected fewer elements in array"},
    {"MediaTaskRequest", Path::kBoth,
     R"({"args":{"task_id":"t","input_path":"i","default_audio_params":["aac",128,48000,2,16,1,2]},"type":"convert-to-video"})",
     "invalid length 7, expected fewer elements in array"},
    {"MediaTaskRequest", Path::kValue,
     R"({"args":{"task_id":"t","input_path":"i","filter":[)" + nulls(13) + R"(]},"type":"convert-denoise"})",
     "invalid length 13, expected fewer elements in array"},
    {"MediaTaskRequest", Path::kValue,
     R"({"type":"watermark","args":{"task_id":"t","input_path":"i","watermark":[null,null,null]}})",
     "invalid length 3, expected fewer elements in array"},
    {"MediaTaskRequest", Path::kText, R"({"args":{"task_id":"t","input_path":"i","task_id":"u"},"type":"watermark"})",
     "duplicate field `task_id`"},
    {"MediaTaskRequest", Path::kBoth, R"({"args":{"task_id":"t"},"type":"watermark"})", "missing field `input_path`"},
    // Values that no record may hold, in every nesting.
    {"MediaTaskRequest", Path::kText, R"({"type":"watermark","args":{"task_id":"t","input_path":"i","crf":1e400}})",
     "number out of range"},
    {"MediaTaskRequest", Path::kText, R"({"args":)" + std::string(130, '['), "recursion limit exceeded"},
};

// Runs each row on the path or paths it names. Failures inside check leave the remaining rows
// running; the ASSERTs in the loop itself end the test, since they mean the row is wrongly written
// and not that a reader misbehaved.
TEST(RecordErrors, Table) {
  for (const auto& c : kCases) {
    // The entry carries the two readers, from_text and from_value, for a record known here just by
    // name. Both give back a string result, so one check can serve every record type.
    const RecordEntry* entry = find_record_entry(c.record);
    ASSERT_NE(entry, nullptr) << c.record;
    // A failed ASSERT returns from the function it stands in, here the lambda, so it gives up one
    // result and not the table. This is also why the lambda must return nothing.
    auto check = [&](Path path, const Result<std::string>& result) {
      // Names the record, the path and the input in each message, because all rows fail on the
      // same few source lines.
      std::string where = std::string(c.record) + (path == Path::kText ? " (text) " : " (value) ") + c.input;
      if (c.error.empty()) {
        EXPECT_TRUE(result.ok()) << where << ": " << result.error();
        // Ends here for rows that must succeed; the checks below demand a failure.
        return;
      }
      // What is streamed is evaluated just when the assertion fails, that is, when the result is
      // ok, so *result has a value to print.
      ASSERT_FALSE(result.ok()) << where << " read as " << *result;
      // Compares the whole text if the error can have no position (a parsed value) or the row
      // spells one out.
      if (path == Path::kValue || c.error.find(" at line ") != std::string::npos) {
        EXPECT_EQ(result.error(), c.error) << where;
      } else {
        EXPECT_EQ(result.error().rfind(c.error + " at line ", 0), 0u) << where << ": " << result.error();
      }
    };
    // Both conditions are written as "not the other path", which lets a kBoth row pass through
    // each of them.
    if (c.path != Path::kValue) check(Path::kText, entry->from_text(c.input));
    if (c.path != Path::kText) {
      // The lenient parser is used so that a repeated key gets through and the last value reaches
      // the record. The strict one would refuse such a row before from_value was called.
      auto value = parse_command_args(c.input);
      // Stops a row whose input is not valid JSON, which would otherwise look like a result of the
      // record reader.
      ASSERT_TRUE(value.ok()) << c.input << ": " << value.error();
      check(Path::kValue, entry->from_value(*value));
    }
  }
}

// Looks up a sample of eight names, not the full registry. The last four have no row in the error
// table, so this is where a lost registration of one of them would show.
TEST(RecordErrors, EveryRecordNameIsListed) {
  const char* names[] = {"MediaTaskRequest", "VideoConversionArgs", "AudioCompressionArgs", "AudioTrackConfig",
                         "MediaProbe",       "MyFileItem",          "UpdaterGuardStatus",   "MediaTaskEvent"};
  for (const char* name : names) EXPECT_NE(find_record_entry(name), nullptr) << name;
  // An unknown name must give null and not some default entry; the table above relies on this to
  // catch a misspelled record.
  EXPECT_EQ(find_record_entry("NoSuchRecord"), nullptr);
  // A lower bound, so adding records does not break the test, while falling below 46 entries does.
  EXPECT_GE(record_entries().size(), 46u);
}

}  // namespace
}  // namespace nolu::ipc
