// nolu-dev thumb FILE [--width N] [--height N] [--fit MODE] [--cache-dir DIR]: the thumbnail
// the page would get for FILE, as the ThumbnailResult JSON (null when the file has no
// picture to show). The file goes to the thumbnail folder beside the database unless
// --cache-dir names another.
#include <charconv>
#include <iostream>

#include "arguments.h"
#include "dev_command.h"
#include "imaging/thumbnail.h"
#include "ipc/record.h"
#include "media/ffmpeg/ffmpeg_loader.h"

namespace nolu::dev {
namespace {

struct ThumbArguments {
  std::string path;
  ipc::ThumbnailOptions options;
  std::optional<std::string> cache_dir;
};

int usage() {
  std::cerr << "usage: nolu-dev thumb FILE [--width N] [--height N] [--fit MODE] [--cache-dir DIR]\n";
  return 2;
}

std::optional<std::uint32_t> read_side(const std::string& text) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Why the arguments cannot be read: a wrong shape (the usage is printed) or a bad value.
struct ArgumentProblem {
  ArgumentProblem() = default;
  explicit ArgumentProblem(std::string reason) : text(std::move(reason)) {}
  static ArgumentProblem wrong_shape() {
    ArgumentProblem problem;
    problem.shows_usage = true;
    return problem;
  }
  bool shows_usage = false;
  std::string text;
};

Result<ThumbArguments, ArgumentProblem> read_thumb_arguments(const std::vector<std::string>& args) {
  if (args.empty() || args.size() % 2 == 0) return Err{ArgumentProblem::wrong_shape()};
  ThumbArguments out;
  NOLU_ASSIGN_OR_RETURN(out.path, read_text_argument(args[0]));
  for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
    const std::string& flag = args[i];
    const std::string& value = args[i + 1];
    if (flag == "--width" || flag == "--height") {
      auto side = read_side(value);
      if (!side) return err("invalid " + flag.substr(2) + ": " + value);
      (flag == "--width" ? out.options.width : out.options.height) = side;
    } else if (flag == "--fit") {
      NOLU_ASSIGN_OR_RETURN(out.options.fit_mode, read_text_argument(value));
    } else if (flag == "--cache-dir") {
      out.cache_dir = value;
    } else {
      return Err{ArgumentProblem::wrong_shape()};
    }
  }
  return out;
}

int run_thumb(const std::vector<std::string>& args) {
  auto read = read_thumb_arguments(args);
  if (!read.ok() && read.error().shows_usage) return usage();
  if (!read.ok()) return std::cout << error_line(read.error().text) << std::endl, 1;
  if (auto init = media::ffmpeg_init_once(); !init.ok()) return std::cout << error_line(init.error()) << std::endl, 1;
  std::filesystem::path dir;
  if (read->cache_dir) {
    dir = *read->cache_dir;
  } else if (auto standard = imaging::default_thumbnail_cache_dir(); standard.ok()) {
    dir = *standard;
  }
  imaging::ThumbnailService service(dir);
  auto outcome = service.generate(read->path, read->options);
  if (!outcome.ok()) return std::cout << error_line(outcome.error()) << std::endl, 1;
  std::cout << (*outcome ? ipc::write_text(**outcome) : std::string("null")) << std::endl;
  return 0;
}

}  // namespace

std::vector<DevCommand> thumb_commands() {
  return {{"thumb", "thumb FILE [--width N] [--height N] [--fit MODE] [--cache-dir DIR]   the thumbnail as JSON",
           run_thumb}};
}

}  // namespace nolu::dev
