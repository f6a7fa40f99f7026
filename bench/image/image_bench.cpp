// Still-image conversion against the ffmpeg program (and vips when it is installed), in
// the same run: a 4000x3000 JPEG to a 1920-wide WebP (lossless on every side) and PNG.
// Each side runs in a child process of its own, so wall time and peak memory (wait4's
// ru_maxrss) are measured alike; the best of several rounds counts.
//
//   bench_image [rounds]      rounds per side and format (default 3)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imaging/convert_image.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Run {
  bool ok = false;
  double seconds = 0;
  long peak_kib = 0;
};

Run in_child(const std::function<int()>& body) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) _exit(body());
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return {};
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, std::chrono::duration<double>(Clock::now() - start).count(),
          usage.ru_maxrss};
}

Run program(std::vector<std::string> argv) {
  return in_child([&] {
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    execvp(raw[0], raw.data());
    return 127;
  });
}

bool on_path(const std::string& name) {
  return program({"sh", "-c", "command -v " + name + " >/dev/null"}).ok;
}

Run ours(const fs::path& input, const fs::path& output, const std::string& format) {
  return in_child([&] {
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
  std::function<Run(const fs::path& out)> run;
};

Run best_of(const Side& side, const fs::path& out, int rounds) {
  Run best;
  for (int i = 0; i < rounds; ++i) {
    fs::remove(out);
    Run r = side.run(out);
    if (!r.ok) return r;
    if (i == 0 || r.seconds < best.seconds) best = r;
  }
  return best;
}

bool compare(const std::string& format, const std::vector<Side>& sides, const fs::path& dir, int rounds) {
  std::vector<Run> runs;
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

std::vector<std::string> ffmpeg_args(const fs::path& input, std::vector<std::string> tail) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
                                   "-i", input.string(), "-vf", "scale=1920:-1"};
  argv.insert(argv.end(), tail.begin(), tail.end());
  return argv;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  if (argc > 1) std::from_chars(argv[1], argv[1] + std::char_traits<char>::length(argv[1]), rounds);
  rounds = std::max(rounds, 1);
  char pattern[] = "/tmp/nolu-bench-image-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  const fs::path input = dir / "input.jpg";
  bool ok = program({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc2=size=4000x3000", "-frames:v", "1", "-q:v", "3", input.string()})
                .ok;
  if (!ok) std::fprintf(stderr, "could not make the input with ffmpeg\n");
  const bool vips = on_path("vips");
  std::printf("4000x3000 JPEG to 1920 wide, best of %d rounds%s\n", rounds, vips ? "" : " (vips not installed)");
  for (const std::string format : {"webp", "png"}) {
    std::vector<Side> sides = {
        {"ours", [&](const fs::path& out) { return ours(input, out, format); }},
        {"ffmpeg", [&](const fs::path& out) {
           return program(ffmpeg_args(input, format == "webp" ? std::vector<std::string>{"-lossless", "1", out.string()}
                                                              : std::vector<std::string>{out.string()}));
         }}};
    if (vips)
      sides.push_back({"vips", [&](const fs::path& out) {
                         const std::string target = out.string() + (format == "webp" ? "[lossless]" : "");
                         return program({"vips", "thumbnail", input.string(), target, "1920"});
                       }});
    ok = ok && compare(format, sides, dir, rounds);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return ok ? 0 : 1;
}
