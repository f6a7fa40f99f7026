// nolu-dev watermark filter 'CONFIG' W H: prints the filter-graph description a video
// conversion would build for the watermark configuration CONFIG (its JSON record) on
// frames of W x H, as {"ok":TEXT} or {"error":TEXT}.
// nolu-dev watermark image IN OUT 'CONFIG': draws CONFIG onto the picture IN and writes it
// to OUT in the format OUT's extension names, printing {"ok":{"path","width","height"}} or
// {"error":TEXT}.
#include <charconv>
#include <iostream>

#include "arguments.h"
#include "dev_command.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/image_format.h"
#include "imaging/watermark.h"
#include "ipc/json.h"
#include "ipc/record.h"
#include "ipc/task_records.h"
#include "transcode/video/video_watermark_filter.h"

namespace nolu::dev {
namespace {

int watermark_usage() {
  std::cerr << "watermark_usage: nolu-dev watermark filter 'CONFIG' WIDTH HEIGHT\n"
               "       nolu-dev watermark image IN OUT 'CONFIG'\n";
  return 2;
}

int print_error(const std::string& text) {
  std::cout << error_line(text) << std::endl;
  return 1;
}

// Takes a whole number from 1 to 4294967295 with nothing around it: `1920` passes, `1920px` leaves
// text unread, `-5` does not parse, and `0` is refused by the last test because a frame needs a
// real width and height.
std::optional<std::uint32_t> watermark_read_side(const std::string& text) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

// Relies on run_watermark having counted the four words. The configuration is read before the
// sides, so when both are wrong the JSON error is printed; a bad side alone gives the usage and
// exit code 2.
int run_filter(const std::vector<std::string>& args) {
  auto config = ipc::read_text<ipc::WatermarkConfig>(args[1]);
  if (!config.ok()) return print_error(config.error());
  const auto width = watermark_read_side(args[2]);
  const auto height = watermark_read_side(args[3]);
  if (!width || !height) return watermark_usage();
  auto description = transcode::video_watermark_filter_spec({*config}, *width, *height);
  if (!description.ok()) return print_error(description.error());
  // The description goes through the JSON writer so that quotes and backslashes in it are escaped
  // and the line stays valid JSON.
  std::cout << "{\"ok\":" << ipc::write_json(ipc::Json(*description)) << "}" << std::endl;
  return 0;
}

// A format that is recognised but has no case here gives nullopt, just as an unknown extension
// does, so run_image reports both as unsupported.
std::optional<imaging::OutputFormat> output_format_of(const std::string& path) {
  const auto format = imaging::image_format_from_extension(path);
  if (!format) return std::nullopt;
  switch (*format) {
    case imaging::ImageFormat::Png: return imaging::OutputFormat::Png;
    case imaging::ImageFormat::Jpeg: return imaging::OutputFormat::Jpeg;
    case imaging::ImageFormat::WebP: return imaging::OutputFormat::WebP;
    case imaging::ImageFormat::Gif: return imaging::OutputFormat::Gif;
    case imaging::ImageFormat::Bmp: return imaging::OutputFormat::Bmp;
    case imaging::ImageFormat::Tiff: return imaging::OutputFormat::Tiff;
    case imaging::ImageFormat::Ico: return imaging::OutputFormat::Ico;
    default: return std::nullopt;
  }
}

// Encodes in memory before creating the file, so a picture that cannot be encoded leaves nothing
// new at the path.
Status write_picture(const imaging::Picture& picture, const std::string& path, imaging::OutputFormat format) {
  NOLU_ASSIGN_OR_RETURN(auto bytes, imaging::encode_standard(picture, format));
  NOLU_ASSIGN_OR_RETURN(auto file, imaging::OutputFile::create(path));
  return file.write_and_close(bytes);
}

// What can be refused from the arguments alone (both paths, the configuration and the output
// format) is checked before the work of decoding the picture begins.
int run_image(const std::vector<std::string>& args) {
  auto in = read_text_argument(args[1]);
  if (!in.ok()) return print_error("invalid path: " + in.error());
  auto out = read_text_argument(args[2]);
  if (!out.ok()) return print_error("invalid path: " + out.error());
  auto config = ipc::read_text<ipc::WatermarkConfig>(args[3]);
  if (!config.ok()) return print_error(config.error());
  const auto format = output_format_of(*out);
  if (!format) return print_error("unsupported output format: " + *out);
  auto decoded = imaging::decode_file_by_extension(*in);
  if (!decoded.ok()) return print_error(decoded.error());
  // Brought to Rgba8 first, so the drawing step gets one pixel layout whatever the file held. The
  // watermark is drawn into this same object, which is then encoded and gives the size that is
  // printed.
  imaging::Picture picture = imaging::convert_picture(*decoded, imaging::ColorType::Rgba8);
  if (auto drawn = imaging::apply_image_watermark(*config, picture); !drawn.ok()) return print_error(drawn.error());
  if (auto written = write_picture(picture, *out, *format); !written.ok()) return print_error(written.error());
  ipc::Json done = ipc::Json::object();
  done["path"] = *out;
  done["width"] = picture.width;
  done["height"] = picture.height;
  std::cout << "{\"ok\":" << ipc::write_json(done) << "}" << std::endl;
  return 0;
}

// The count includes the verb and is the only guard for both handlers, which index args[1] to
// args[3] without a check of their own. A new form with another number of words needs its own test
// here.
int run_watermark(const std::vector<std::string>& args) {
  if (args.size() == 4 && args[0] == "filter") return run_filter(args);
  if (args.size() == 4 && args[0] == "image") return run_image(args);
  return watermark_usage();
}

}  // namespace

std::vector<DevCommand> watermark_commands() {
  return {{"watermark",
           "watermark filter 'CONFIG' W H | image IN OUT 'CONFIG'   a watermark's video filter description, or the "
           "watermark drawn onto a picture",
           run_watermark}};
}

}  // namespace nolu::dev
