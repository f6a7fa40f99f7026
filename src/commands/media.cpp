// Media commands whose work is already built: the hardware-encoder report, media details,
// the audio file summary and the decoder summary. Each runs its work on the blocking pool.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "commands/bodies.h"
#include "base/runtime.h"
#include "ipc/media_records.h"
#include "ipc/record.h"
#include "ipc/result_records.h"
#include "media/audio_duration.h"
#include "media/decoder_summary.h"
#include "media/media_details.h"
#include "media/video_encoder.h"

namespace nolu::commands {
namespace {

Result<std::string> check_hardware_acceleration(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(auto support, rt::run_blocking_command<ipc::HardwareEncoderSupport>(call.name(), [] {
                          return Result<ipc::HardwareEncoderSupport>(media::detect_hardware_encoders());
                        }));
  return ipc::write_text(support);
}

Result<std::string> get_detailed_media_info(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(std::string path, call.args.required<std::string>("path"));
  NOLU_ASSIGN_OR_RETURN(auto details, rt::run_blocking_command<ipc::MediaDetails>(
                                          call.name(), [path] { return media::read_media_details(path); }));
  return media::write_media_details(details);
}

Result<ipc::AudioFileInfo> audio_file_info(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return err(std::string("无法读取文件信息: ") + std::strerror(errno));
  NOLU_ASSIGN_OR_RETURN(double duration, media::probe_audio_duration(path));
  std::string format = media::lower_extension(path);
  return ipc::AudioFileInfo{duration, format.empty() ? "unknown" : format, path, static_cast<std::uint64_t>(st.st_size)};
}

Result<std::string> get_audio_file_info(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(std::string path, call.args.required<std::string>("path"));
  NOLU_ASSIGN_OR_RETURN(auto info, rt::run_blocking_command<ipc::AudioFileInfo>(
                                       call.name(), [path] { return audio_file_info(path); }));
  // Built as a value, so its keys come out in byte order: duration, format, path, size.
  return ipc::write_json(ipc::write_value(info));
}

Result<std::string> get_media_info(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(std::string path, call.args.required<std::string>("path"));
  NOLU_ASSIGN_OR_RETURN(auto summary, rt::run_blocking_command<ipc::MediaInfoSummary>(
                                          call.name(), [path] { return media::media_file_decoder_info(path); }));
  return ipc::write_text(summary);
}

}  // namespace

void add_media_bodies(CommandBodies& bodies) {
  bodies["check_hardware_acceleration"] = check_hardware_acceleration;
  bodies["get_detailed_media_info"] = get_detailed_media_info;
  bodies["get_audio_file_info"] = get_audio_file_info;
  bodies["get_media_info"] = get_media_info;
}

}  // namespace nolu::commands
