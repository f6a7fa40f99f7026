// The tables of the command inputs, the other command results and the event payloads.
#include "ipc/record_schema.h"

namespace nolu::ipc::detail {

// ---------------------------------------------------------------- command inputs

NOLU_IPC_RECORD(SingleInstancePayload, Form::kArray, NOLU_F(args), NOLU_F(cwd))

NOLU_IPC_RECORD(AuthExchangeCodeInput, Form::kArray,  //
                NOLU_F_AS(token_endpoint, "tokenEndpoint"), NOLU_F_AS(client_id, "clientId"), NOLU_F(code),
                NOLU_F_AS(code_verifier, "codeVerifier"), NOLU_F_AS(redirect_uri, "redirectUri"))

NOLU_IPC_RECORD(AuthTokenResponse, Form::kArray,  //
                NOLU_F(access_token), NOLU_F(refresh_token), NOLU_F(expires_in), NOLU_F(token_type), NOLU_F(id_token))

NOLU_IPC_RECORD(ClientLogInput, Form::kArray,  //
                NOLU_F(level), NOLU_F(category), NOLU_F(message), NOLU_F(stack), NOLU_F(url), NOLU_F(meta),
                NOLU_F(timestamp))

NOLU_IPC_RECORD(ThumbnailOptions, Form::kArray, NOLU_F(width), NOLU_F(height), NOLU_F_AS(fit_mode, "fitMode"))

NOLU_IPC_RECORD(WriteMetadataArgs, Form::kArray, NOLU_F_PATH(input_path), NOLU_F_PATH(output_path), NOLU_F(metadata))

NOLU_IPC_RECORD(PreviewSize, Form::kArray, NOLU_F(width), NOLU_F(height))

// ---------------------------------------------------------------- other results and events

NOLU_IPC_RECORD(HardwareEncoderSupport, Form::kArray,  //
                NOLU_F(h264_hardware), NOLU_F(hevc_hardware), NOLU_F(prores_hardware))

NOLU_IPC_RECORD(SelfCheckReport, Form::kArray, NOLU_F(fs_permission), NOLU_F(fs_error))

NOLU_IPC_RECORD(WebPlaybackPreparation, Form::kArray,  //
                NOLU_F_AS(play_path, "playPath"), NOLU_F(prepared), NOLU_F(reason))

NOLU_IPC_RECORD(AudioPlayerStateUpdate, Form::kArray,  //
                NOLU_F(instance_id), NOLU_F(position), NOLU_F(duration), NOLU_F(state), NOLU_F(volume))

NOLU_IPC_RECORD(VideoPlayerStateUpdate, Form::kArray,  //
                NOLU_F(position), NOLU_F(duration), NOLU_F(state), NOLU_F(volume))

NOLU_IPC_RECORD(VideoFrameUpdate, Form::kArray, NOLU_F(width), NOLU_F(height), NOLU_F(data_base64))

NOLU_IPC_RECORD(MediaTaskEvent, Form::kArray,  //
                NOLU_F(task_id), NOLU_F(task_type), NOLU_F(file_type), NOLU_F(event_type), NOLU_F(progress),
                NOLU_F(output_path), NOLU_F(output_size), NOLU_F(error_message))

NOLU_IPC_RECORD(TaskHistoryItem, Form::kArray,  //
                NOLU_F(id), NOLU_F(task_type), NOLU_F(media_type), NOLU_F(status), NOLU_F(input_path),
                NOLU_F(output_path), NOLU_F(output_size), NOLU_F(output_duration), NOLU_F(title), NOLU_F(thumbnail),
                NOLU_F(created_at), NOLU_F(finished_at), NOLU_F(error_message))

NOLU_IPC_RECORD(MyFileItem, Form::kObjectOnly, NOLU_F_FLAT(item), NOLU_F(is_favorite))

NOLU_IPC_RECORD(UpdaterGuardStatus, Form::kArray,  //
                NOLU_F_AS(should_force_update, "shouldForceUpdate"),
                NOLU_F_AS(effective_fail_count, "effectiveFailCount"), NOLU_F_AS(last_success_at_ms, "lastSuccessAtMs"))

}  // namespace nolu::ipc::detail

namespace nolu::ipc {

// Builds the full error text for a token response that could not be read, by putting a fixed
// prefix in front of the reason. It reads no response itself and does not inspect the reason, so
// quotes, line breaks and text of any length come through unchanged. For example, a reading_error
// of "expected value" gives "[PARSE] Parse token response failed: expected value". An empty reason
// still gives a non-empty text, which then ends in the colon and the space.
std::string token_response_parse_error(const std::string& reading_error) {
  // The + works on a literal here because its right operand is a std::string. The reason is copied
  // into a new string, so the result stays valid after the caller's argument is gone. The space
  // after the colon is part of the prefix; without it the reason would run straight on from the
  // colon. stub_tmp.cpp spells the same prefix, so a change of wording has to be made in both
  // places.
  return "[PARSE] Parse token response failed: " + reading_error;
}

}  // namespace nolu::ipc
