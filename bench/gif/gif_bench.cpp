// Animated GIF against the ffmpeg program with palettegen/paletteuse, in the same run, on
// clips made with ffmpeg's sources: a generated test pattern, a screen recording (a still
// page where a counter ticks and a cursor moves: most pixels never change) and a natural
// clip (a slow zoom with sensor grain, scaled down: every pixel changes a little). Each
// side runs in a child process of its own; wall time, peak memory, file size and the SSIM
// of each GIF against its source (ffmpeg's ssim filter) are printed. Aims: on the screen
// recording at most palettegen's size; on the natural clip at most its size with SSIM
// within 0.01; at most 2x its time. A 60 s 1080p clip shows our peak memory (the frames
// stream to the writer; aim: under 1 GiB).
//
//   bench_gif [rounds] [--long]   rounds per side (default 1); --long adds the 60 s clip
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "base/log.h"
#include "imaging/animated_jobs.h"
#include "support/child_measure.h"

namespace {
namespace fs = std::filesystem;
using nolu::bench::Measurement;

struct Clip {
  std::string name;
  std::string source;  // lavfi graph
  int fps = 15;
  int width = 480;
};

Measurement run_ours(const fs::path& input, const fs::path& output, const Clip& clip) {
  return nolu::bench::measure_child([&] {
    nolu::log::Options quiet;
    quiet.to_stdout = false;
    (void)nolu::log::init(quiet);
    av_log_set_level(AV_LOG_ERROR);
    nolu::ipc::GifConversionArgs args;
    args.task_id = "bench";
    args.input_path = input.string();
    args.output_path = output.string();
    args.format = "gif";
    args.width = static_cast<std::uint32_t>(clip.width);
    args.frame_rate = std::to_string(clip.fps);
    auto details = nolu::imaging::animated_gif_pipeline(args, nolu::job::JobEvents{});
    if (!details.ok()) std::fprintf(stderr, "our GIF failed: %s\n", details.error().text().c_str());
    return details.ok() ? 0 : 1;
  });
}

Measurement run_theirs(const fs::path& input, const fs::path& output, const Clip& clip) {
  const std::string graph = "fps=" + std::to_string(clip.fps) + ",scale=" + std::to_string(clip.width) +
                            ":-1:flags=lanczos,split[a][b];[a]palettegen[p];[b][p]paletteuse";
  return nolu::bench::run_ffmpeg({"-i", input.string(), "-vf", graph, output.string()});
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

// The mean SSIM of `gif` against `source`, read from ffmpeg's summary line. Frame i of the
// GIF is compared with source frame i: both sides keep one frame per source frame, but a
// GIF stores its times in centiseconds (15 fps: 0, 7, 13 cs, or 0, 7, 13, 20 cs with 66 ms
// delays), and pairing by those times would put a GIF frame that starts a little before
// its source frame next to the previous source frame, measuring the clock instead of the
// pictures. Both streams are therefore renumbered in one time base of 1/15 s first.
double ssim_of(const fs::path& gif, const fs::path& source, const Clip& clip) {
  const std::string fps = std::to_string(clip.fps), width = std::to_string(clip.width);
  const std::string out = output_of("ffmpeg -hide_banner -nostdin -i '" + gif.string() + "' -i '" + source.string() +
                                    "' -lavfi '[0:v]settb=1/" + fps + ",setpts=N,format=yuv420p[a];"
                                    "[1:v]fps=" + fps + ",scale=" + width + ":-1:flags=lanczos,settb=1/" + fps +
                                    ",setpts=N,format=yuv420p[b];[a][b]ssim' -f null - 2>&1");
  const std::size_t at = out.rfind("All:");
  return at == std::string::npos ? 0 : std::atof(out.c_str() + at + 4);
}

// The number of frames in `path`, as ffprobe counts them (the pairing above needs equal counts).
int frame_count(const fs::path& path) {
  return std::atoi(output_of("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                             "-of csv=p=0 '" + path.string() + "'").c_str());
}

int rounds_from(int argc, char** argv) {
  int rounds = 1;
  if (argc > 1) std::from_chars(argv[1], argv[1] + std::char_traits<char>::length(argv[1]), rounds);
  return std::max(rounds, 1);
}


// One clip: made once, then both sides, the best of `rounds`.
bool compare(const fs::path& dir, const Clip& clip, int rounds) {
  const fs::path input = dir / (clip.name + ".mp4");
  if (!nolu::bench::run_ffmpeg({"-f", "lavfi", "-i", clip.source, "-c:v", "libx264", "-crf", "16", "-pix_fmt", "yuv420p",
                                input.string()})
           .ok) {
    std::fprintf(stderr, "could not make the %s clip with ffmpeg\n", clip.name.c_str());
    return false;
  }
  const fs::path ours_gif = dir / (clip.name + "_ours.gif"), theirs_gif = dir / (clip.name + "_ffmpeg.gif");
  Measurement ours_best, theirs_best;
  for (int i = 0; i < rounds; ++i) {
    fs::remove(ours_gif);
    Measurement ours = run_ours(input, ours_gif, clip);
    Measurement theirs = run_theirs(input, theirs_gif, clip);
    if (!ours.ok || !theirs.ok) return false;
    nolu::bench::keep_best(ours_best, ours, i == 0);
    nolu::bench::keep_best(theirs_best, theirs, i == 0);
  }
  const double ratio = ours_best.seconds / theirs_best.seconds;
  const double ours_ssim = ssim_of(ours_gif, input, clip), theirs_ssim = ssim_of(theirs_gif, input, clip);
  const double ours_kib = fs::file_size(ours_gif) / 1024.0, theirs_kib = fs::file_size(theirs_gif) / 1024.0;
  std::printf("== %s: %d fps, %d wide, best of %d round(s)\n", clip.name.c_str(), clip.fps, clip.width, rounds);
  std::printf("wall ours %.2f s  ffmpeg %.2f s  ratio %.2f %s\n", ours_best.seconds, theirs_best.seconds, ratio,
              ratio <= 2.0 ? "(ok)" : "(above 2)");
  std::printf("size ours %.1f KiB  ffmpeg %.1f KiB %s\n", ours_kib, theirs_kib,
              ours_kib <= theirs_kib ? "(ok)" : "(above palettegen)");
  std::printf("peak ours %.0f MiB  ffmpeg %.0f MiB\n", ours_best.peak_kib / 1024.0, theirs_best.peak_kib / 1024.0);
  std::printf("cpu ours %.2f s  ffmpeg %.2f s\n", ours_best.cpu_seconds, theirs_best.cpu_seconds);
  std::printf("frames ours %d  ffmpeg %d\n", frame_count(ours_gif), frame_count(theirs_gif));
  std::printf("SSIM ours %.4f  ffmpeg %.4f %s\n", ours_ssim, theirs_ssim,
              ours_ssim >= theirs_ssim - 0.01 ? "(ok)" : "(below the aim)");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = rounds_from(argc, argv);
  bool long_clip = false;
  for (int i = 1; i < argc; ++i) long_clip = long_clip || std::string(argv[i]) == "--long";
  char pattern[] = "/tmp/nolu-bench-gif-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  std::vector<Clip> clips = {
      {"pattern", "testsrc2=size=480x270:rate=15:duration=5", 15, 480},
      {"screen",
       "color=c=0xf2f2f2:s=960x540:r=30:d=5,"
       "drawbox=x=0:y=0:w=960:h=48:c=0x2b5797:t=fill,drawbox=x=0:y=48:w=200:h=492:c=0xe1e1e1:t=fill,"
       "drawbox=x=240:y=90:w=660:h=20:c=0x9a9a9a:t=fill,drawbox=x=240:y=130:w=520:h=20:c=0x9a9a9a:t=fill,"
       "drawtext=text='%{eif\\:t*10\\:d} items':x=260:y=200:fontsize=28:fontcolor=black[page];"
       "color=c=black:s=12x18:r=30:d=5[cursor];[page][cursor]overlay=x='300+t*80':y='300+t*20'[out0]",
       15, 960},
      {"natural", "mandelbrot=s=640x360:r=25:end_scale=0.2:end_pts=60,trim=duration=5,noise=alls=4:allf=t", 15, 480},
  };
  if (long_clip) clips.push_back({"long 1080p", "testsrc2=size=1920x1080:rate=30:duration=60", 10, 1920});
  bool ok = true;
  for (const Clip& clip : clips) ok = compare(dir, clip, rounds) && ok;
  std::error_code ec;
  fs::remove_all(dir, ec);
  return ok ? 0 : 1;
}
