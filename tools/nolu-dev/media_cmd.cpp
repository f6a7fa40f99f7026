// nolu-dev media details|kind|probe|card|encoders: the media layer's answers as JSON lines.
#include <iostream>
#include <map>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "arguments.h"
#include "dev_command.h"
#include "imaging/thumbnail.h"
#include "ipc/json.h"
#include "ipc/record.h"
#include "media/encode/audio_encoder.h"
#include "media/ffmpeg/ffmpeg_loader.h"
#include "media/files/media_card.h"
#include "media/files/media_details.h"
#include "media/files/media_kind.h"
#include "media/files/media_probe.h"
#include "media/encode/video_encoder.h"

namespace nolu::dev {
namespace {

using ipc::Json;

int media_usage() {
  std::cerr << "media_usage: nolu-dev media details FILE | kind FILE | probe FILE | card FILE | encoders\n";
  return 2;
}

// Errors go to standard output, where the result would have been, so a reader of the JSON lines
// finds one or the other there. Exit code 1 marks such an error; 2 is kept for wrong usage.
int print_error(const std::string& text) {
  std::cout << error_line(text) << std::endl;
  return 1;
}

int run_details(const std::string& path) {
  auto details = media::read_media_details(path);
  if (!details.ok()) return print_error(details.error());
  std::cout << media::write_media_details(*details) << std::endl;
  return 0;
}

int run_probe(const std::string& path) {
  auto probe = media::probe_media_details(path);
  if (!probe.ok()) return print_error(probe.error());
  std::cout << media::write_media_probe(*probe) << std::endl;
  return 0;
}

// The thumbnail goes to the thumbnail folder beside the database, as the app's would.
int run_card(const std::string& path) {
  // Without a default folder the service is still built, with an empty path, and the card is tried
  // all the same.
  imaging::ThumbnailService thumbnails(imaging::default_thumbnail_cache_dir().value_or({}));
  auto card = media::probe_media_card(path, std::nullopt, thumbnails.provider());
  if (!card.ok()) return print_error(card.error());
  std::cout << media::write_media_card(*card) << std::endl;
  return 0;
}

// The one file verb with no error branch: whatever the path, it prints a kind and returns 0.
int run_kind(const std::string& path) {
  Json out;
  out["path"] = path;
  out["kind"] = std::string(media::media_kind_name(media::media_kind_of_path(path)));
  std::cout << ipc::write_json(out) << std::endl;
  return 0;
}

// Asks for each codec twice, software first, so the list has 4 x 2 = 8 entries in a fixed order. A
// pair with no encoder keeps its entry, with null for both `encoder` and `pix_fmt`, so a reader
// can rely on the keys being there.
Json video_choices() {
  Json list = Json::array();
  for (const char* codec : {"h264", "hevc", "vp9", "av1"}) {
    for (bool hardware : {false, true}) {
      const AVCodec* encoder = media::find_video_encoder(std::string(codec), hardware);
      Json entry;
      entry["codec"] = codec;
      entry["hardware"] = hardware;
      entry["encoder"] = encoder ? Json(encoder->name) : Json(nullptr);
      entry["pix_fmt"] = encoder
                             ? av_get_pix_fmt_name(media::choose_encoder_pixel_format(std::nullopt, hardware, encoder))
                             : Json(nullptr);
      list.push_back(entry);
    }
  }
  return list;
}

// Takes two steps for each format: it gets the name of the format's default encoder, then tries to
// resolve that name. `encoder` holds the wanted name even when `available` is false, and the
// `error` key is present only in that case.
Json audio_choices() {
  Json list = Json::array();
  for (const char* format : {"mp3", "mp2", "wav", "ogg", "amr", "ape", "aac", "m4a", "m4r", "wma", "flac", "opus"}) {
    const std::string wanted(media::default_audio_codec_for_format(format));
    auto resolved = media::resolve_audio_encoder(wanted, AV_CODEC_ID_NONE);
    Json entry;
    entry["format"] = format;
    entry["encoder"] = wanted;
    entry["available"] = resolved.ok();
    if (!resolved.ok()) entry["error"] = resolved.error();
    list.push_back(entry);
  }
  return list;
}

int run_encoders() {
  Json out;
  out["hardware"] = ipc::write_value(media::detect_hardware_encoders());
  out["video"] = video_choices();
  out["audio"] = audio_choices();
  std::cout << ipc::write_json(out) << std::endl;
  return 0;
}

int run_media(const std::vector<std::string>& args) {
  if (args.empty()) return media_usage();
  // FFmpeg is set up before the verb is looked at, so if that fails, even an unknown verb gets the
  // JSON error and exit code 1 instead of the usage.
  if (auto init = media::ffmpeg_init_once(); !init.ok()) return print_error(init.error());
  // `encoders` is the one verb without a file, so it is settled before the table. `encoders x`
  // fails this test, is not in the table either and ends in the usage.
  if (args[0] == "encoders" && args.size() == 1) return run_encoders();
  static const std::map<std::string, int (*)(const std::string&)> verbs = {
      {"details", run_details}, {"kind", run_kind}, {"probe", run_probe}, {"card", run_card}};
  auto verb = verbs.find(args[0]);
  // Every verb in the table takes exactly one file, so the count is checked once here and the
  // handlers need only the path.
  if (args.size() != 2 || verb == verbs.end()) return media_usage();
  auto path = read_text_argument(args[1]);
  if (!path.ok()) return print_error("invalid path: " + path.error());
  return verb->second(*path);
}

}  // namespace

std::vector<DevCommand> media_commands() {
  return {{"media",
           "media details FILE | kind FILE | probe FILE | card FILE | encoders   media details, file kind, probe, "
           "card, encoder choice as JSON",
           run_media}};
}

}  // namespace nolu::dev
