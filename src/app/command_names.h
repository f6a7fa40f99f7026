// The 53 command names of the page's interface, the one list the router matches against,
// grouped by the subsystem whose body each reaches.
#pragma once

#include <array>
#include <string_view>

namespace nolu::app {

// Subsystem tag of a command. Queue holds media_task_submit alone; cancelling, clearing and asking
// after running tasks carry Media, although their names begin with media_task too.
// make_command_router does not read the group: it looks the body up by name, so moving an entry to
// another group leaves routing as it is.
enum class CommandGroup { Queue, Media, Playback, Account };

// The name views a string literal in the table below, so it stays valid for the whole run without
// being owned.
struct CommandName {
  std::string_view name;
  CommandGroup group;
};

// The size is written out and has to change with the entries: 1 Queue, 19 Media, 20 Playback and
// 13 Account make 53. One entry too many fails to compile, but one too few compiles and leaves a
// last element with an empty name and group Queue, and is_known_command would then accept an empty
// name. command_signatures() lists its rows in this same order.
inline constexpr std::array<CommandName, 53> kCommandNames = {{
    {"media_task_submit", CommandGroup::Queue},

    {"check_hardware_acceleration", CommandGroup::Media},
    {"compress_audio_file", CommandGroup::Media},
    {"compress_image_file", CommandGroup::Media},
    {"compress_video_file", CommandGroup::Media},
    {"convert_audio_file", CommandGroup::Media},
    {"generate_media_thumbnail", CommandGroup::Media},
    {"get_audio_file_info", CommandGroup::Media},
    {"get_detailed_image_info", CommandGroup::Media},
    {"get_detailed_media_info", CommandGroup::Media},
    {"get_detailed_media_info_batch", CommandGroup::Media},
    {"get_media_info", CommandGroup::Media},
    {"media_task_cancel_task", CommandGroup::Media},
    {"media_task_clear_by_type", CommandGroup::Media},
    {"media_task_clear_by_type_with_stop", CommandGroup::Media},
    {"media_task_has_running_by_type", CommandGroup::Media},
    {"probe_media_card_batch", CommandGroup::Media},
    {"probe_media_info", CommandGroup::Media},
    {"probe_media_info_batch", CommandGroup::Media},
    {"write_media_metadata", CommandGroup::Media},

    {"audio_player_get_duration", CommandGroup::Playback},
    {"audio_player_get_position", CommandGroup::Playback},
    {"audio_player_open", CommandGroup::Playback},
    {"audio_player_pause", CommandGroup::Playback},
    {"audio_player_play", CommandGroup::Playback},
    {"audio_player_seek", CommandGroup::Playback},
    {"audio_player_set_volume", CommandGroup::Playback},
    {"audio_player_stop", CommandGroup::Playback},
    {"prepare_video_for_web_playback", CommandGroup::Playback},
    {"video_mse_stream_close", CommandGroup::Playback},
    {"video_mse_stream_open", CommandGroup::Playback},
    {"video_player_close", CommandGroup::Playback},
    {"video_player_get_duration", CommandGroup::Playback},
    {"video_player_get_position", CommandGroup::Playback},
    {"video_player_get_size", CommandGroup::Playback},
    {"video_player_open", CommandGroup::Playback},
    {"video_player_pause", CommandGroup::Playback},
    {"video_player_play", CommandGroup::Playback},
    {"video_player_seek", CommandGroup::Playback},
    {"video_player_set_volume", CommandGroup::Playback},

    {"auth_exchange_code", CommandGroup::Account},
    {"clear_task_history", CommandGroup::Account},
    {"delete_task_history", CommandGroup::Account},
    {"export_logs_archive", CommandGroup::Account},
    {"get_device_id", CommandGroup::Account},
    {"get_my_files", CommandGroup::Account},
    {"get_task_history", CommandGroup::Account},
    {"report_client_log", CommandGroup::Account},
    {"run_self_check", CommandGroup::Account},
    {"updater_guard_get_status", CommandGroup::Account},
    {"updater_guard_report_failure", CommandGroup::Account},
    {"updater_guard_report_success", CommandGroup::Account},
    {"updater_guard_reset", CommandGroup::Account},
}};

// Whole name, case-sensitive, byte for byte.
constexpr bool is_known_command(std::string_view name) {
  // A plain scan of at most 53 entries. Equality of string views takes the length into account, so
  // probe_media_info does not match the start of probe_media_info_batch, nor the other way round.
  for (const auto& command : kCommandNames)
    if (command.name == name) return true;
  return false;
}

}  // namespace nolu::app
