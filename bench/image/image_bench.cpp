// Still-image conversion against the ffmpeg program (and vips when it is installed), in
// the same run: a 4000x3000 JPEG to a 1920-wide WebP (lossless on every side) and PNG.
// Each side runs in a child process of its own, so wall time and peak memory (wait4's
// ru_maxrss) are measured alike; the best of several rounds counts.
//
//   bench_image [rounds]      rounds per side and format (default 3)
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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
    if (!details.ok()) std::fprintf(stderr, "conversion failed: %s\n", details.error().c_str());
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
  return ok ? 0 : 1;
}
