// The page's declarations as written from the codecs: how each kind of field reads, and which
// records count as read by the native side (their optional keys may be left out).
#include <string>

#include <gtest/gtest.h>

#include "ipc/command_records.h"
#include "ipc/media_records.h"
#include "ipc/record.h"
#include "ipc/record_schema.h"
#include "ipc/result_records.h"
#include "ipc/task_records.h"
#include "ipc/typescript_declarations.h"

namespace nolu::ipc {
namespace {

using detail::codec;

// Three commands that differ in shape: a list argument beside an optional one, a value with no
// codec whose type is given as the text "ChannelArg", and a command with no arguments. The answers
// differ too. The first is given as text, the second has neither codec nor text and is expected to
// read as null, and the third comes from a codec.
std::vector<CommandSignature> one_command() {
  return {{"media_task_submit",
           {{"tasks", &codec<std::vector<MediaTaskRequest>>, false, {}}, {"priority", &codec<std::string>, true, {}}},
           nullptr,
           "{ pending_count: number }"},
          {"video_player_open",
           {{"path", &codec<std::string>, false, {}}, {"frameChannel", nullptr, true, "ChannelArg"}},
           nullptr,
           {}},
          {"get_my_files", {}, &codec<std::vector<MyFileItem>>, {}}};
}

// One row of the table: a fragment that has to occur somewhere in the generated text, and the
// reason printed when it does not.
struct Expected {
  const char* why;
  const char* text;
};

// Rows that open with "export interface ... {\n" also pin the first fields and their order, since
// the fragment runs on without a gap.
TEST(TypescriptDeclarations, EachKindOfFieldAndCommandReadsAsThePageSendsOrReceivesIt) {
  const std::string out = typescript_declarations(one_command());
  const Expected table[] = {
      {"a record reached through a union in an argument may leave optional keys out",
       "export interface VideoConversionArgs {\n  task_id: string;\n  input_path: string;\n"
       "  input_file_type?: string | null;\n"},
      {"and so may the records nested in it", "export interface WatermarkConfig {\n  text?: TextWatermark | null;\n"},
      {"a defaulted key of a read record may be left out",
       "export interface ImageConversionParams {\n  task_id?: string;\n"},
      {"a written record has every key, absent as null", "  codec_long_name: string | null;\n"},
      {"a flattened member is a base",
       "export interface MyFileItem extends TaskHistoryItem {\n  is_favorite: boolean;\n}\n"},
      {"a tagged variant without a payload has only its tag", "  | { kind: 'unknown' };\n"},
      {"each task type carries its record", "  | { type: 'watermark'; args: VideoConversionArgs }\n"},
      {"the task types as values, in the order of the list",
       "export const MEDIA_TASK_TYPES = [\n  'convert-to-audio',\n  'convert-to-video',\n"},
      {"and by their native names", "  CompressAudio: 'compress-audio',\n  CompressImage: 'compress-image',\n"},
      {"lists and maps", "  stream_tags: Record<string, string>[];\n"},
      {"a command's arguments in reading order, optional ones marked",
       "  media_task_submit: { tasks: MediaTaskRequest[]; priority?: string | null };\n"},
      {"a value the codecs do not describe",
       "  video_player_open: { path: string; frameChannel?: ChannelArg | null };\n"},
      {"a command without arguments", "  get_my_files: Record<never, never>;\n"},
      {"answers",
       "export interface CommandAnswers {\n  media_task_submit: { pending_count: number };\n"
       "  video_player_open: null;\n  get_my_files: MyFileItem[];\n}\n"},
  };
  // EXPECT rather than ASSERT, so one run reports all missing fragments.
  for (const Expected& row : table) EXPECT_NE(out.find(row.text), std::string::npos) << row.why << "\n" << row.text;
}

TEST(TypescriptDeclarations, ConstantsFollowTheTaskTypesInTheirOrder) {
  const std::string out =
      typescript_declarations({}, all_record_codecs(), {{"FIRST", "One.", "['a']"}, {"SECOND", "Two.", "{ b: 1 }"}});
  // The leading newline and the doc line belong to the match: the constant must start a line of
  // its own, with its value copied as given and closed by "as const".
  const auto first = out.find("\n/** One. */\nexport const FIRST = ['a'] as const;\n");
  const auto second = out.find("\n/** Two. */\nexport const SECOND = { b: 1 } as const;\n");
  // A failed find gives npos, the largest value, which would let the order checks below pass for a
  // missing constant, so both are asserted first.
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  // The " =" keeps MEDIA_TASK_TYPES from matching here. If the text were missing, npos would fail
  // the comparison.
  EXPECT_LT(out.find("export const MEDIA_TASK_TYPE ="), first);
  EXPECT_LT(first, second);
  EXPECT_LT(second, out.find("export interface CommandArgs"));
}

// The same record is generated twice, and what changes is whether a command's argument reaches it.
// With the argument, width may be left out ("width?"); with no commands at all the record is still
// declared, but width must be present, possibly as null.
TEST(TypescriptDeclarations, ARecordNoArgumentReachesIsWrittenWithEveryKey) {
  const std::string read = typescript_declarations(
      {{"probe_media_card_batch", {{"thumbnailOptions", &codec<ThumbnailOptions>, true, {}}}, nullptr, {}}});
  const std::string written = typescript_declarations({});
  EXPECT_NE(read.find("export interface ThumbnailOptions {\n  width?: number | null;"), std::string::npos);
  EXPECT_NE(written.find("export interface ThumbnailOptions {\n  width: number | null;"), std::string::npos);
}

TEST(TypescriptDeclarations, EveryListedRecordIsDeclaredOnce) {
  const std::string out = typescript_declarations({});
  for (CodecFn codec_fn : all_record_codecs()) {
    const detail::TypeOps& ops = codec_fn();
    // A codec in the list describes either a record or a tagged union; tagged is dereferenced when
    // record is null, so a listed codec with neither would crash here.
    std::string name(ops.record ? ops.record->name : ops.tagged->name);
    // The trailing space stops a name from matching a longer one that begins with it, and fits
    // both " {" and " extends".
    const std::string interface_line = "export interface " + name + " ";
    const std::string type_line = "export type " + name + " =";
    const auto first = out.find(ops.record ? interface_line : type_line);
    ASSERT_NE(first, std::string::npos) << name;
    // Searching on from one past the first hit finds a second declaration, if there is one.
    EXPECT_EQ(out.find(ops.record ? interface_line : type_line, first + 1), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace nolu::ipc
