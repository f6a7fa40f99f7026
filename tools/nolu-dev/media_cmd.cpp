// nolu-dev media details|kind|encoders: the media layer's answers as JSON lines.
#include <iostream>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <nlohmann/json.hpp>

#include "dev_command.h"
#include "ipc/record.h"
#include "media/audio_encoder.h"
#include "media/ffmpeg_loader.h"
#include "media/media_details.h"
#include "media/media_kind.h"
#include "media/video_encoder.h"

namespace nolu::dev {
namespace {

using OrderedJson = nlohmann::ordered_json;

int usage() {
  std::cerr << "usage: nolu-dev media details FILE | kind FILE | encoders\n";
  return 2;
}

int print_error(const std::string& text) {
  std::cout << OrderedJson{{"error", text}}.dump() << std::endl;
  return 1;
}

int run_details(const std::string& path) {
  auto details = media::read_media_details(path);
  if (!details.ok()) return print_error(details.error());
  std::cout << media::write_media_details(*details) << std::endl;
  return 0;
}

int run_kind(const std::string& path) {
  OrderedJson out;
  out["path"] = path;
  out["kind"] = std::string(media::media_kind_name(media::media_kind_of_path(path)));
  std::cout << out.dump() << std::endl;
  return 0;
}

OrderedJson video_choices() {
  OrderedJson list = OrderedJson::array();
  for (const char* codec : {"h264", "hevc", "vp9", "av1"}) {
    for (bool hardware : {false, true}) {
      const AVCodec* encoder = media::find_video_encoder(std::string(codec), hardware);
      OrderedJson entry;
      entry["codec"] = codec;
      entry["hardware"] = hardware;
      entry["encoder"] = encoder ? OrderedJson(encoder->name) : OrderedJson(nullptr);
      entry["pix_fmt"] = encoder ? av_get_pix_fmt_name(media::choose_encoder_pixel_format(std::nullopt, hardware, encoder))
                                 : OrderedJson(nullptr);
      list.push_back(entry);
    }
  }
  return list;
}

OrderedJson audio_choices() {
  OrderedJson list = OrderedJson::array();
  for (const char* format : {"mp3", "mp2", "wav", "ogg", "amr", "ape", "aac", "m4a", "m4r", "wma", "flac", "opus"}) {
    const std::string wanted(media::default_audio_codec_for_format(format));
    auto resolved = media::resolve_audio_encoder(wanted, AV_CODEC_ID_NONE);
    OrderedJson entry;
    entry["format"] = format;
    entry["encoder"] = wanted;
    entry["available"] = resolved.ok();
    if (!resolved.ok()) entry["error"] = resolved.error();
    list.push_back(entry);
  }
  return list;
}

int run_encoders() {
  OrderedJson out;
  out["hardware"] = OrderedJson::parse(ipc::write_text(media::detect_hardware_encoders()));
  out["video"] = video_choices();
  out["audio"] = audio_choices();
  std::cout << out.dump() << std::endl;
  return 0;
}

int run_media(const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  if (auto init = media::ffmpeg_init_once(); !init.ok()) return print_error(init.error());
  if (args[0] == "details" && args.size() == 2) return run_details(args[1]);
  if (args[0] == "kind" && args.size() == 2) return run_kind(args[1]);
  if (args[0] == "encoders" && args.size() == 1) return run_encoders();
  return usage();
}

}  // namespace

std::vector<DevCommand> media_commands() {
  return {{"media", "media details FILE | kind FILE | encoders   media details, file kind, encoder choice as JSON",
           run_media}};
}

}  // namespace nolu::dev
