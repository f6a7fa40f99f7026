// Still-image conversion against the ffmpeg program (and vips when it is installed), in
// the same run: a 4000x3000 JPEG to a 1920-wide WebP (lossless on every side) and PNG.
// Then still-image compression beside the tools people compress with, from one 1920x1080
// picture with fine detail and grain: WebP at quality 80 against cwebp -q 80, PNG at
// quality 70 against pngquant --quality=0-70, JPEG at quality 75 against cjpeg -optimize;
// size, SSIM against the source (ffmpeg's ssim filter) and wall time. The tools come from
// Debian's webp, pngquant and libjpeg-turbo-progs; a missing one is reported and skipped.
// Each side runs in a child process of its own, so wall time and peak memory (wait4's
// ru_maxrss) are measured alike; the best of several rounds counts.
//
//   bench_image [rounds]      rounds per side and format (default 3)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imaging/compress_image.h"
#include "imaging/convert_image.h"
#include "support/bench_setup.h"

namespace {
namespace fs = std::filesystem;
using nolu::bench::Measurement;

Measurement program(const std::vector<std::string>& argv) {
  return nolu::bench::measure_child([&] { return nolu::bench::exec_program(argv); });
}

bool on_path(const std::string& name) {
  return program({"sh", "-c", "command -v " + name + " >/dev/null"}).ok;
}

Measurement ours(const fs::path& input, const fs::path& output, const std::string& format) {
  return nolu::bench::measure_child([&] {
    nolu::ipc::ImageConversionParams params;
    params.input_path = input.string();
    params.output_path = output.string();
    params.format = format;
    params.width = 1920;
    auto details = nolu::imaging::convert_image(params, {});
    if (!details.ok()) std::fprintf(stderr, "conversion failed: %s\n", details.error().text().c_str());
    return details.ok() ? 0 : 1;
  });
}

struct Side {
  const char* name;
  std::function<Measurement(const fs::path& out)> run;
};

Measurement best_of(const Side& side, const fs::path& out, int rounds) {
  Measurement best;
  for (int i = 0; i < rounds; ++i) {
    fs::remove(out);
    Measurement m = side.run(out);
    if (!m.ok) return m;
    nolu::bench::keep_best(best, m, i == 0);
  }
  return best;
}

bool compare(const std::string& format, const std::vector<Side>& sides, const fs::path& dir, int rounds) {
  std::vector<Measurement> runs;
  for (const Side& side : sides) {
    runs.push_back(best_of(side, dir / (std::string(side.name) + "." + format), rounds));
    if (!runs.back().ok) {
      std::fprintf(stderr, "%s to %s failed\n", side.name, format.c_str());
      return false;
    }
  }
  for (std::size_t i = 0; i < sides.size(); ++i)
    std::printf("JPEG to %-5s %-7s %7.3f s  ratio ours/this %5.2f  peak memory %7.1f MiB\n", format.c_str(),
                sides[i].name, runs[i].seconds, runs[0].seconds / runs[i].seconds, runs[i].peak_kib / 1024.0);
  return true;
}

Measurement ffmpeg_to_1920(const fs::path& input, const std::vector<std::string>& tail) {
  std::vector<std::string> args = {"-i", input.string(), "-vf", "scale=1920:-1"};
  args.insert(args.end(), tail.begin(), tail.end());
  return nolu::bench::run_ffmpeg(args);
}

std::string output_of(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

double ssim_against(const fs::path& picture, const fs::path& source) {
  const std::string out = output_of("ffmpeg -hide_banner -nostdin -i '" + picture.string() + "' -i '" + source.string() +
                                    "' -lavfi '[0:v]format=yuv444p[a];[1:v]format=yuv444p[b];[a][b]ssim' -f null - 2>&1");
  const std::size_t at = out.rfind("All:");
  return at == std::string::npos ? 0 : std::atof(out.c_str() + at + 4);
}

Measurement ours_compressed(const fs::path& input, const fs::path& output, const std::string& format, std::uint32_t quality) {
  return nolu::bench::measure_child([&] {
    nolu::ipc::ImageCompressionArgs args;
    args.input_path = input.string();
    args.output_path = output.string();
    args.format = format;
    args.quality = quality;
    auto details = nolu::imaging::compress_image(args, {});
    if (!details.ok()) std::fprintf(stderr, "compression failed: %s\n", details.error().text().c_str());
    return details.ok() ? 0 : 1;
  });
}

struct CompressionCase {
  std::string format;
  std::uint32_t quality;
  std::string tool;
  std::function<std::vector<std::string>(const fs::path& out)> tool_argv;
};

bool compare_compression(const CompressionCase& c, const fs::path& source, const fs::path& dir, int rounds) {
  const fs::path ours_out = dir / ("ours_q." + c.format), tool_out = dir / (c.tool + "_q." + c.format);
  const Side ours_side{"ours", [&](const fs::path& out) { return ours_compressed(source, out, c.format, c.quality); }};
  const Measurement ours_run = best_of(ours_side, ours_out, rounds);
  if (!ours_run.ok) return false;
  const double ours_kib = fs::file_size(ours_out) / 1024.0;
  std::printf("%-5s q%-3u ours    %8.1f KiB  SSIM %.4f  %6.3f s\n", c.format.c_str(), c.quality, ours_kib,
              ssim_against(ours_out, source), ours_run.seconds);
  if (!on_path(c.tool)) {
    std::printf("%-5s      %-7s not installed\n", c.format.c_str(), c.tool.c_str());
    return true;
  }
  const Side tool_side{c.tool.c_str(), [&](const fs::path& out) { return program(c.tool_argv(out)); }};
  const Measurement tool_run = best_of(tool_side, tool_out, rounds);
  if (!tool_run.ok || !fs::exists(tool_out)) {
    std::fprintf(stderr, "%s failed\n", c.tool.c_str());
    return false;
  }
  const double tool_kib = fs::file_size(tool_out) / 1024.0;
  std::printf("%-5s      %-7s %8.1f KiB  SSIM %.4f  %6.3f s  size ours/this %.2f\n", c.format.c_str(), c.tool.c_str(),
              tool_kib, ssim_against(tool_out, source), tool_run.seconds, ours_kib / tool_kib);
  return true;
}

bool compression_section(const fs::path& dir, int rounds) {
  const auto png = nolu::bench::make_fixture(
      dir, {"detail.png", {"-f", "lavfi", "-i", "mandelbrot=s=1920x1080,noise=alls=5:allf=u", "-frames:v", "1"}});
  const auto ppm = nolu::bench::make_fixture(
      dir, {"detail.ppm", {"-f", "lavfi", "-i", "mandelbrot=s=1920x1080,noise=alls=5:allf=u", "-frames:v", "1"}});
  if (!png || !ppm) return false;
  std::printf("1920x1080 picture compressed, best of %d rounds\n", rounds);
  const std::vector<CompressionCase> cases = {
      {"webp", 80, "cwebp", [&](const fs::path& out) {
         return std::vector<std::string>{"cwebp", "-quiet", "-q", "80", png->string(), "-o", out.string()};
       }},
      {"png", 70, "pngquant", [&](const fs::path& out) {
         return std::vector<std::string>{"pngquant", "--force", "--quality=0-70", "--output", out.string(), png->string()};
       }},
      {"jpg", 75, "cjpeg", [&](const fs::path& out) {
         return std::vector<std::string>{"cjpeg", "-quality", "75", "-optimize", "-outfile", out.string(), ppm->string()};
       }},
  };
  bool ok = true;
  for (const CompressionCase& c : cases) ok = compare_compression(c, *png, dir, rounds) && ok;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = nolu::bench::count_argument(argc, argv, 3);
  const nolu::bench::TempFolder dir("image");
  if (!dir.ok()) return 1;
  const auto made = nolu::bench::make_fixture(
      dir.path(), {"input.jpg", {"-f", "lavfi", "-i", "testsrc2=size=4000x3000", "-frames:v", "1", "-q:v", "3"}});
  bool ok = made.has_value();
  const fs::path input = made.value_or(fs::path());
  const bool vips = on_path("vips");
  std::printf("4000x3000 JPEG to 1920 wide, best of %d rounds%s\n", rounds, vips ? "" : " (vips not installed)");
  for (const std::string format : {"webp", "png"}) {
    std::vector<Side> sides = {
        {"ours", [&](const fs::path& out) { return ours(input, out, format); }},
        {"ffmpeg", [&](const fs::path& out) {
           return ffmpeg_to_1920(input, format == "webp" ? std::vector<std::string>{"-lossless", "1", out.string()}
                                                         : std::vector<std::string>{out.string()});
         }}};
    if (vips)
      sides.push_back({"vips", [&](const fs::path& out) {
                         const std::string target = out.string() + (format == "webp" ? "[lossless]" : "");
                         return program({"vips", "thumbnail", input.string(), target, "1920"});
                       }});
    ok = ok && compare(format, sides, dir.path(), rounds);
  }
  ok = compression_section(dir.path(), rounds) && ok;
  return ok ? 0 : 1;
}
