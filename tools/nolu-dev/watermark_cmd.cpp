// nolu-dev watermark filter 'CONFIG' W H: prints the filter-graph description a video
// conversion would build for the watermark configuration CONFIG (its JSON record) on
// frames of W x H, as {"ok":TEXT} or {"error":TEXT}.
#include <charconv>
#include <iostream>

#include "arguments.h"
#include "dev_command.h"
#include "ipc/json.h"
#include "ipc/record.h"
#include "ipc/task_records.h"
#include "transcode/video_watermark_filter.h"

namespace nolu::dev {
namespace {

int usage() {
  std::cerr << "usage: nolu-dev watermark filter 'CONFIG' WIDTH HEIGHT\n";
  return 2;
}

std::optional<std::uint32_t> read_side(const std::string& text) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

int run_filter(const std::vector<std::string>& args) {
  auto config = ipc::read_text<ipc::WatermarkConfig>(args[1]);
  if (!config.ok()) {
    std::cout << error_line(config.error()) << std::endl;
    return 1;
  }
  const auto width = read_side(args[2]);
  const auto height = read_side(args[3]);
  if (!width || !height) return usage();
  auto description = transcode::video_watermark_filter_spec({*config}, *width, *height);
  if (!description.ok()) {
    std::cout << error_line(description.error()) << std::endl;
    return 1;
  }
  std::cout << "{\"ok\":" << ipc::write_json(ipc::Json(*description)) << "}" << std::endl;
  return 0;
}

int run_watermark(const std::vector<std::string>& args) {
  if (args.size() == 4 && args[0] == "filter") return run_filter(args);
  return usage();
}

}  // namespace

std::vector<DevCommand> watermark_commands() {
  return {{"watermark", "watermark filter 'CONFIG' W H   the video filter description of a watermark configuration",
           run_watermark}};
}

}  // namespace nolu::dev
