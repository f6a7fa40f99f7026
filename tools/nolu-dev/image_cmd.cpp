// nolu-dev image VERB FILE: still-image answers as JSON lines. Each verb is one entry of
// kImageVerbs.
#include <iostream>
#include <map>

#include "arguments.h"
#include "dev_command.h"
#include "media/image_info.h"
#include "media/media_details.h"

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

const std::map<std::string, int (*)(const std::string&)> kImageVerbs = {
    {"info", run_info},
};

int run_image(const std::vector<std::string>& args) {
  auto verb = args.size() == 2 ? kImageVerbs.find(args[0]) : kImageVerbs.end();
  if (verb == kImageVerbs.end()) {
    std::cerr << "usage: nolu-dev image info FILE\n";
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
  return {{"image", "image info FILE   format, size, colour layout, EXIF and DPI of a still image as JSON", run_image}};
}

}  // namespace nolu::dev
