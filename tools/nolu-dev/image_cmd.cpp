// nolu-dev image VERB FILE: still-image answers as JSON lines. Each verb is one entry of
// kImageVerbs: `info` (format, size, colour layout, EXIF and DPI, as the page gets them) and
// `identify` (the format the first bytes name, else the extension; the decoded colour type
// and size).
#include <algorithm>
#include <iostream>
#include <map>
#include <span>

#include "arguments.h"
#include "dev_command.h"
#include "imaging/decode.h"
#include "imaging/image_format.h"
#include "ipc/json.h"
#include "media/picture/image_info.h"
#include "media/files/media_details.h"

namespace nolu::dev {
namespace {

int run_info(const std::string& path) {
  auto details = media::read_image_info(path);
  if (!details.ok()) {
    std::cout << error_line(details.error()) << std::endl;
    return 1;
  }
  std::cout << media::write_media_details(*details) << std::endl;
  return 0;
}

int identify(const std::string& path) {
  auto bytes = imaging::read_file_bytes(path);
  if (!bytes.ok()) {
    std::cout << "{\"error\":" << ipc::write_json(ipc::Json(bytes.error())) << "}" << std::endl;
    return 1;
  }
  const std::span<const std::uint8_t> head(bytes->data(), std::min(bytes->size(), imaging::kSignatureBytes));
  auto format = imaging::image_format_from_signature(head);
  if (!format) format = imaging::image_format_from_extension(path);
  auto picture =
      format ? imaging::decode_picture(*bytes, *format) : Result<imaging::Picture>(err("unknown image format"));
  if (!picture.ok()) {
    std::cout << "{\"error\":" << ipc::write_json(ipc::Json(picture.error())) << "}" << std::endl;
    return 1;
  }
  ipc::Json out = ipc::Json::object();
  out["format"] = std::string(imaging::image_format_name(*format));
  out["color_type"] = std::string(imaging::color_type_name(picture->type));
  out["width"] = picture->width;
  out["height"] = picture->height;
  std::cout << ipc::write_json(out) << std::endl;
  return 0;
}

const std::map<std::string, int (*)(const std::string&)> kImageVerbs = {
    {"info", run_info},
    {"identify", identify},
};

int run_image(const std::vector<std::string>& args) {
  auto verb = args.size() == 2 ? kImageVerbs.find(args[0]) : kImageVerbs.end();
  if (verb == kImageVerbs.end()) {
    std::cerr << "usage: nolu-dev image info|identify FILE\n";
    return 2;
  }
  auto path = read_text_argument(args[1]);
  if (!path.ok()) {
    std::cout << error_line("invalid path: " + path.error()) << std::endl;
    return 1;
  }
  return verb->second(*path);
}

}  // namespace

std::vector<DevCommand> image_commands() {
  return {{"image",
           "image info|identify FILE   a still image's details with EXIF and DPI, or its format, colour type and size",
           run_image}};
}

}  // namespace nolu::dev
