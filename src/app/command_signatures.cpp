/*
 * Describes the calls as data: each row holds a command's name, its argument keys and the form of
 * its answer, and no command is run from here. Small helpers build the rows, three functions list
 * them by subsystem, and command_signatures() joins the lists once into a table that lives as long
 * as the program. A type is given either by a pointer to its ipc codec or, where no codec is used,
 * by TypeScript text. Names and keys are string literals, so views of them can stay in the table.
 */
#include "app/command_signatures.h"

#include <cstdint>
#include <optional>
#include <string>

#include "app/command_names.h"
#include "ipc/command_records.h"
#include "ipc/media_records.h"
#include "ipc/record.h"
#include "ipc/result_records.h"
#include "ipc/task_records.h"

namespace nolu::app {
namespace {

using ipc::CommandArgSignature;
using ipc::CommandSignature;
using ipc::detail::codec;

template <class T>
CommandArgSignature required(std::string_view key) {
  // The codec pointer and the trailing text are alternatives: with a codec the text stays empty,
  // and channel() does the reverse.
  return {key, &codec<T>, false, {}};
}

// T is the plain value type, as in optional<double>("startSeconds"); that the key may be left out
// is told by the third field, not by wrapping T in std::optional.
template <class T>
CommandArgSignature optional(std::string_view key) {
  return {key, &codec<T>, true, {}};
}

CommandArgSignature path(std::string_view key = "path") { return required<std::string>(key); }
CommandArgSignature path_list() { return required<std::vector<std::string>>("paths"); }
// A channel has no codec, so its type goes in by its TypeScript name. The caller says whether it
// may be missing: video_mse_stream_open must be given chunkChannel, while video_player_open can do
// without frameChannel.
CommandArgSignature channel(std::string_view key, bool is_optional) {
  return {key, nullptr, is_optional, "ChannelArg"};
}

// Answers have no optional flag like the one arguments carry, so an answer that may be absent says
// so in T itself, as answers<std::optional<double>> does for durations and positions.
template <class T>
CommandSignature answers(std::string_view name, std::vector<CommandArgSignature> args = {}) {
  return {name, std::move(args), &codec<T>, {}};
}

// For answer shapes spelled out by hand, such as [number, number] for video_player_get_size. No
// C++ type stands behind the text, so the compiler cannot notice when a body's answer changes;
// change both together.
CommandSignature answers_text(std::string_view name, std::vector<CommandArgSignature> args,
                              std::string_view typescript) {
  return {name, std::move(args), nullptr, typescript};
}

// Same form as answers_text with the text fixed to null: the command still answers, but with no
// value.
CommandSignature answers_nothing(std::string_view name, std::vector<CommandArgSignature> args = {}) {
  return {name, std::move(args), nullptr, "null"};
}

// Covers two groups of kCommandNames, the single Queue command first and then the 19 Media ones.
// Insert a new row at the same place as its name there, since the table promises that order.
std::vector<CommandSignature> queue_and_media() {
  using namespace ipc;
  return {
      answers_text("media_task_submit",
                   {required<std::vector<MediaTaskRequest>>("tasks"), optional<std::string>("priority")},
                   "{ pending_count: number }"),
      answers<HardwareEncoderSupport>("check_hardware_acceleration"),
      answers_nothing("compress_audio_file", {required<AudioCompressionArgs>("args")}),
      answers_nothing("compress_image_file", {required<ImageCompressionArgs>("args")}),
      answers_nothing("compress_video_file", {required<VideoCompressionArgs>("args")}),
      answers_nothing("convert_audio_file", {required<AudioConversionArgs>("args")}),
      answers_nothing("generate_media_thumbnail",
                      {required<std::string>("requestId"), path(), optional<ThumbnailOptions>("options")}),
      answers<AudioFileInfo>("get_audio_file_info", {path()}),
      answers<MediaDetails>("get_detailed_image_info", {path()}),
      answers<MediaDetails>("get_detailed_media_info", {path()}),
      answers<std::vector<MediaDetails>>("get_detailed_media_info_batch", {path_list()}),
      answers<MediaInfoSummary>("get_media_info", {path()}),
      answers_nothing("media_task_cancel_task", {required<std::string>("id")}),
      answers<std::uint64_t>("media_task_clear_by_type", {optional<std::string>("taskType")}),
      answers<std::uint64_t>("media_task_clear_by_type_with_stop",
                             {optional<std::string>("taskType"), optional<bool>("stopRunning")}),
      answers<bool>("media_task_has_running_by_type", {optional<std::string>("taskType")}),
      answers<std::vector<MediaCard>>("probe_media_card_batch",
                                      {path_list(), optional<ThumbnailOptions>("thumbnailOptions")}),
      answers<MediaProbe>("probe_media_info", {path()}),
      answers<std::vector<MediaProbe>>("probe_media_info_batch", {path_list()}),
      answers_nothing("write_media_metadata", {required<WriteMetadataArgs>("args")}),
  };
}

// The 20 Playback rows. Positions are double and volumes float, each required, so a seek or volume
// call without its value does not fit its signature.
std::vector<CommandSignature> playback() {
  using namespace ipc;
  return {
      answers<std::optional<double>>("audio_player_get_duration"),
      answers<std::optional<double>>("audio_player_get_position"),
      answers<std::string>("audio_player_open", {path()}),
      answers_nothing("audio_player_pause"),
      answers_nothing("audio_player_play"),
      answers_nothing("audio_player_seek", {required<double>("position")}),
      answers_nothing("audio_player_set_volume", {required<float>("volume")}),
      answers_nothing("audio_player_stop"),
      answers<WebPlaybackPreparation>("prepare_video_for_web_playback", {path()}),
      answers_nothing("video_mse_stream_close"),
      answers_nothing("video_mse_stream_open",
                      {path(), optional<double>("startSeconds"), channel("chunkChannel", false)}),
      answers_nothing("video_player_close"),
      answers<std::optional<double>>("video_player_get_duration"),
      answers<std::optional<double>>("video_player_get_position"),
      answers_text("video_player_get_size", {}, "[number, number]"),
      answers_nothing("video_player_open", {path(), optional<PreviewSize>("preview"), channel("frameChannel", true)}),
      answers_nothing("video_player_pause"),
      answers_nothing("video_player_play"),
      answers_nothing("video_player_seek", {required<double>("position")}),
      answers_nothing("video_player_set_volume", {required<float>("volume")}),
  };
}

// Arguments shared by the two history listings, all optional. With my_files true the keys are
// limit, offset, keyword, sortBy, sortOrder, mediaType; with false they are limit, offset,
// taskType, keyword, sortBy, sortOrder.
std::vector<CommandArgSignature> history_query(bool my_files) {
  std::vector<CommandArgSignature> args = {optional<std::uint32_t>("limit"), optional<std::uint32_t>("offset")};
  // Pushed before the loop so that taskType lands between offset and keyword; mediaType, its
  // counterpart for my files, goes last.
  if (!my_files) args.push_back(optional<std::string>("taskType"));
  for (std::string_view key : {"keyword", "sortBy", "sortOrder"}) args.push_back(optional<std::string>(key));
  if (my_files) args.push_back(optional<std::string>("mediaType"));
  return args;
}

std::vector<CommandSignature> account() {
  using namespace ipc;
  return {
      answers<AuthTokenResponse>("auth_exchange_code", {required<AuthExchangeCodeInput>("input")}),
      answers_nothing("clear_task_history", {optional<std::string>("taskType")}),
      answers_nothing("delete_task_history", {required<std::string>("id")}),
      answers<std::string>("export_logs_archive"),
      answers<std::string>("get_device_id"),
      answers<std::vector<MyFileItem>>("get_my_files", history_query(true)),
      answers<std::vector<TaskHistoryItem>>("get_task_history", history_query(false)),
      answers_nothing("report_client_log", {required<ClientLogInput>("log")}),
      answers<SelfCheckReport>("run_self_check"),
      answers<UpdaterGuardStatus>("updater_guard_get_status"),
      answers<UpdaterGuardStatus>("updater_guard_report_failure", {optional<std::string>("reason")}),
      answers<UpdaterGuardStatus>("updater_guard_report_success"),
      answers_nothing("updater_guard_reset"),
  };
}

}  // namespace

// Built on the first call; the language makes that initialisation happen once even when threads
// race for it. Later calls return the same table, so references into it stay valid.
const std::vector<CommandSignature>& command_signatures() {
  static const std::vector<CommandSignature> table = [] {
    std::vector<CommandSignature> all;
    // The order of the parts gives the order of the table: 20, 20 and 13 rows make the 53.
    for (auto part : {queue_and_media, playback, account}) {
      // The vector returned by part() lives until the loop ends, so its rows can be moved out
      // instead of copied.
      for (CommandSignature& signature : part()) all.push_back(std::move(signature));
    }
    return all;
  }();
  return table;
}

}  // namespace nolu::app
