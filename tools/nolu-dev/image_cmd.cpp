// nolu-dev image identify FILE: the format the file's first bytes name (else its
// extension), the decoded colour type and the size, as one JSON line.
#include <iostream>

#include "dev_command.h"
#include "imaging/decode.h"
#include "imaging/image_format.h"
#include "ipc/json.h"

namespace nolu::dev {
namespace {

int identify(const std::string& path) {
  auto bytes = imaging::read_file_bytes(path);
  if (!bytes.ok()) {
    std::cout << "{\"error\":" << ipc::write_json(ipc::Json(bytes.error())) << "}" << std::endl;
    return 1;
  }
  const std::span<const std::uint8_t> head(bytes->data(), std::min(bytes->size(), imaging::kSignatureBytes));
  auto format = imaging::image_format_from_signature(head);
  if (!format) format = imaging::image_format_from_extension(path);
  auto picture = format ? imaging::decode_picture(*bytes, *format) : Result<imaging::Picture>(err("unknown image format"));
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

int run_image(const std::vector<std::string>& args) {
  if (args.size() == 2 && args[0] == "identify") return identify(args[1]);
  std::cerr << "usage: nolu-dev image identify FILE\n";
  return 2;
}

}  // namespace

std::vector<DevCommand> image_commands() {
  return {{"image", "image identify FILE   the picture's format, colour type and size", run_image}};
}

}  // namespace nolu::dev
