// Still images against the programs people use for the same work, in the same run, both
// sides as whole processes (our side is `nolu-job convert-image|compress-image`, the
// queue's job) in alternating runs, medians counted.
//   conversion   a 4000x3000 JPEG to a 1920-wide WebP against cwebp -q 75 -resize (a lossy
//                source is written lossy at cwebp's default quality) and to PNG against
//                ffmpeg
//   photos       camera-sized photographs (12 and 24 megapixels, JPEG at about quality 95)
//                to WebP at their own size against cwebp -q 75; the JPEG's size is printed
//                beside them, since the WebP must come out smaller
//   compression  one 1920x1080 picture with fine detail and grain: WebP at quality 80
//                against cwebp -q 80, PNG at quality 70 against pngquant --quality=0-70,
//                JPEG at quality 75 against cjpeg -optimize
// Printed and tabled: both commands, wall and CPU time, peak memory, size and the SSIM of
// each output against its source. The tools come from Debian's webp, pngquant and
// libjpeg-turbo-progs; a missing one is reported and its case skipped.
//
//   bench_image [runs]      runs per side (default 5; BENCH_QUICK=1: smaller pictures, 2 runs)
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/bench_setup.h"
#include "support/side_by_side.h"

namespace {
namespace fs = std::filesystem;
namespace bench = nolu::bench;

bool on_path(const std::string& name) {
  return bench::run_command({"sh", "-c", "command -v " + name + " >/dev/null"}).ok;
}

// SSIM of `picture` against `source`, both at the picture's size.
double ssim_against(const fs::path& picture, const fs::path& source) {
  return bench::number_after(
      bench::output_of("ffmpeg -hide_banner -nostdin -i '" + picture.string() + "' -i '" + source.string() +
                       "' -lavfi '[1:v][0:v]scale2ref=flags=lanczos[b][a];[a]format=yuv444p[a2];"
                       "[b]format=yuv444p[b2];[a2][b2]ssim' -f null - 2>&1"),
      "All:");
}

struct Case {
  std::string benchmark_case;
  fs::path source;  // what the SSIM is measured against
  bench::Side ours, theirs;
  fs::path ours_out, theirs_out;
};

bool run(const Case& c, const bench::InputInfo& in, int runs) {
  // Only our output goes before a run: every other tool overwrites its own, and the last
  // output of each side must stay for the size and SSIM.
  const bench::PairRuns pair = bench::run_alternating(c.ours, c.theirs, runs, [&] { fs::remove(c.ours_out); });
  bench::print_pair(c.benchmark_case, in, pair);
  if (!pair.ok()) return false;
  const auto ours_size = bench::file_size_of(c.ours_out), theirs_size = bench::file_size_of(c.theirs_out);
  const double ours_ssim = ssim_against(c.ours_out, c.source), theirs_ssim = ssim_against(c.theirs_out, c.source);
  std::printf("  output   ours %s  %s %s  SSIM ours %.4f  %s %.4f\n", bench::size_text(ours_size).c_str(),
              c.theirs.label.c_str(), bench::size_text(theirs_size).c_str(), ours_ssim, c.theirs.label.c_str(),
              theirs_ssim);
  bench::TableRow row = bench::pair_row("image", c.benchmark_case, pair, in);
  row.ours_size = bench::size_text(ours_size);
  row.theirs_size = bench::size_text(theirs_size);
  row.quality = "SSIM " + bench::fixed(ours_ssim, 4) + " / " + bench::fixed(theirs_ssim, 4);
  bench::record_row(row);
  return true;
}

bench::Side program_side(const std::string& label, std::vector<std::string> argv) {
  bench::Side side;
  side.label = label;
  side.argv = std::move(argv);
  return side;
}

bool conversions(const fs::path& dir, int runs) {
  const std::string size = bench::full_or_quick<std::string>("4000x3000", "2000x1500");
  const auto input = bench::make_fixture(
      dir, {"input.jpg", {"-f", "lavfi", "-i", "testsrc2=size=" + size, "-frames:v", "1", "-q:v", "3"}});
  if (!input) return false;
  const bench::InputInfo in = bench::describe_input(*input);
  bool ok = true;
  for (const std::string format : {"webp", "png"}) {
    Case c;
    c.benchmark_case = "JPEG " + size + " to 1920-wide " + format;
    c.source = *input;
    c.ours_out = dir / ("ours." + format);
    c.theirs_out = dir / ("ffmpeg." + format);
    c.ours = bench::job_process("convert-image", nlohmann::json{{"task_id", "bench"},
                                                                {"input_path", input->string()},
                                                                {"output_path", c.ours_out.string()},
                                                                {"format", format},
                                                                {"width", 1920}}
                                                     .dump());
    if (format == "webp") {
      if (!on_path("cwebp")) {
        std::printf("== %s: cwebp not installed, skipped\n", c.benchmark_case.c_str());
        continue;
      }
      c.theirs_out = dir / "cwebp.webp";
      c.theirs = program_side("cwebp", {"cwebp", "-quiet", "-q", "75", "-resize", "1920", "0", input->string(), "-o",
                                        c.theirs_out.string()});
    } else {
      c.theirs = bench::ffmpeg_side({"-i", input->string(), "-vf", "scale=1920:-1", c.theirs_out.string()});
    }
    ok = run(c, in, runs) && ok;
  }
  return ok;
}

// A photo converted to PNG at its own size, beside ffmpeg's PNG of the same pixels.
bool photo_to_png(const fs::path& dir, int runs) {
  const std::string size = bench::full_or_quick<std::string>("2560x1600", "1280x800");
  const std::string photo = "mandelbrot=s=" + size + ",noise=alls=6:allf=u,gblur=sigma=0.6";
  const auto input = bench::make_fixture(
      dir, {"png_photo_" + size + ".jpg", {"-f", "lavfi", "-i", photo, "-frames:v", "1", "-q:v", "2"}});
  if (!input) return false;
  Case c;
  c.benchmark_case = "photo " + size + " to PNG";
  c.source = *input;
  c.ours_out = dir / "ours_photo.png";
  c.theirs_out = dir / "ffmpeg_photo.png";
  c.ours = bench::job_process("convert-image", nlohmann::json{{"task_id", "bench"},
                                                              {"input_path", input->string()},
                                                              {"output_path", c.ours_out.string()},
                                                              {"format", "png"}}
                                                   .dump());
  c.theirs = bench::ffmpeg_side({"-i", input->string(), "-pix_fmt", "rgb24", c.theirs_out.string()});
  return run(c, bench::describe_input(*input), runs);
}

bool photos(const fs::path& dir, int runs) {
  if (!on_path("cwebp")) {
    std::printf("== photos to WebP: cwebp not installed, skipped\n");
    return true;
  }
  bool ok = true;
  for (const std::string& size :
       bench::full_or_quick<std::vector<std::string>>({"4000x3000", "6000x4000"}, {"2000x1500"})) {
    // Smooth shades, fine detail and sensor grain, as a camera's JPEG holds them.
    const std::string photo = "mandelbrot=s=" + size + ",noise=alls=6:allf=u,gblur=sigma=0.6";
    const auto input = bench::make_fixture(
        dir, {"photo_" + size + ".jpg", {"-f", "lavfi", "-i", photo, "-frames:v", "1", "-q:v", "2"}});
    if (!input) return false;
    const bench::InputInfo in = bench::describe_input(*input);
    Case c;
    c.benchmark_case = "photo JPEG " + size + " to WebP";
    c.source = *input;
    c.ours_out = dir / ("ours_photo_" + size + ".webp");
    c.theirs_out = dir / ("cwebp_photo_" + size + ".webp");
    c.ours = bench::job_process("convert-image", nlohmann::json{{"task_id", "bench"},
                                                                {"input_path", input->string()},
                                                                {"output_path", c.ours_out.string()},
                                                                {"format", "webp"}}
                                                     .dump());
    c.theirs = program_side("cwebp", {"cwebp", "-quiet", "-q", "75", input->string(), "-o", c.theirs_out.string()});
    ok = run(c, in, runs) && ok;
    const double jpeg_size = static_cast<double>(bench::file_size_of(*input).value_or(1));
    const double webp_size = static_cast<double>(bench::file_size_of(c.ours_out).value_or(0));
    std::printf("  source   JPEG %s; our WebP is %.2f of it %s\n",
                bench::size_text(bench::file_size_of(*input)).c_str(), webp_size / jpeg_size,
                bench::verdict(webp_size < jpeg_size, "(not smaller than the JPEG)"));
  }
  return ok;
}

bool compressions(const fs::path& dir, int runs) {
  const std::string size = bench::full_or_quick<std::string>("1920x1080", "960x540");
  const std::string source = "mandelbrot=s=" + size + ",noise=alls=5:allf=u";
  const auto png = bench::make_fixture(dir, {"detail.png", {"-f", "lavfi", "-i", source, "-frames:v", "1"}});
  const auto ppm = bench::make_fixture(dir, {"detail.ppm", {"-f", "lavfi", "-i", source, "-frames:v", "1"}});
  if (!png || !ppm) return false;
  const bench::InputInfo in = bench::describe_input(*png);
  struct Tool {
    std::string format;
    unsigned quality;
    std::string name;
    std::function<std::vector<std::string>(const fs::path& out)> argv;
  };
  const std::vector<Tool> tools = {
      {"webp", 80, "cwebp",
       [&](const fs::path& out) {
         return std::vector<std::string>{"cwebp", "-quiet", "-q", "80", png->string(), "-o", out.string()};
       }},
      {"png", 70, "pngquant",
       [&](const fs::path& out) {
         return std::vector<std::string>{"pngquant", "--force",    "--quality=0-70",
                                         "--output", out.string(), png->string()};
       }},
      {"jpg", 75, "cjpeg",
       [&](const fs::path& out) {
         return std::vector<std::string>{"cjpeg",    "-quality",   "75",         "-optimize",
                                         "-outfile", out.string(), ppm->string()};
       }},
  };
  bool ok = true;
  for (const Tool& tool : tools) {
    if (!on_path(tool.name)) {
      std::printf("== %s q%u: %s not installed, skipped\n", tool.format.c_str(), tool.quality, tool.name.c_str());
      continue;
    }
    Case c;
    c.benchmark_case = tool.format + " compression at quality " + std::to_string(tool.quality);
    c.source = *png;
    c.ours_out = dir / ("ours_q." + tool.format);
    c.theirs_out = dir / (tool.name + "_q." + tool.format);
    c.ours = bench::job_process("compress-image", nlohmann::json{{"task_id", "bench"},
                                                                 {"input_path", png->string()},
                                                                 {"output_path", c.ours_out.string()},
                                                                 {"format", tool.format},
                                                                 {"quality", tool.quality}}
                                                      .dump());
    c.theirs = program_side(tool.name, tool.argv(c.theirs_out));
    ok = run(c, in, runs) && ok;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = bench::run_count(argc, argv, 5);
  const bench::TempFolder dir("image");
  if (!dir.ok()) return 1;
  bool ok = conversions(dir.path(), runs);
  ok = photo_to_png(dir.path(), runs) && ok;
  ok = photos(dir.path(), runs) && ok;
  ok = compressions(dir.path(), runs) && ok;
  return ok ? 0 : 1;
}
